using System;
using System.Reflection;

namespace ZarvoEngine
{
    // Calls by name that the engine cannot make itself, when the value a
    // script passes does not fit the method's parameter as it stands: the
    // runtime's binder converts it or raises the script's error.
    internal class SetupCoroutine
    {
        private const BindingFlags kInstanceMethod =
            BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.InvokeMethod;
        private const BindingFlags kStaticMethod =
            BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.InvokeMethod;

        static object InvokeMember(object behaviour, string name, object variable)
        {
            object[] args = null;
            if (variable != null)
                args = new object[] { variable };
            return behaviour.GetType().InvokeMember(name, kInstanceMethod, null, behaviour, args, null, null, null);
        }

        static object InvokeStatic(Type klass, string name, object variable)
        {
            object[] args = null;
            if (variable != null)
                args = new object[] { variable };
            return klass.InvokeMember(name, kStaticMethod, null, null, args, null, null, null);
        }
    }
}
