using System;
using System.Reflection;
using System.Runtime.InteropServices;
using ZarvoEngine;

namespace MonoTests
{
    // What the tests ask of Application's player queries, from a script.
    public static class ApplicationCalls
    {
        public static string Platform()
        {
            return Application.platform + " " + (int)Application.platform + " " + Application.isQuillan + " " +
                   Application.internetReachability + " " + (int)Application.internetReachability;
        }

        public static string Language()
        {
            return Application.systemLanguage + " " + (int)Application.systemLanguage;
        }

        public static string SetLoadingPriority(int priority)
        {
            Application.backgroundLoadingPriority = (ThreadPriority)priority;
            return Application.backgroundLoadingPriority.ToString();
        }
    }

    // Listeners of an event, as the engine calls them.
    public class EventListeners
    {
        public string calls = "";

        public void First(int value, string text) { calls += "First " + value + " " + text + ","; }
        public void Throws(int value, string text)
        {
            calls += "Throws,";
            throw new InvalidOperationException("listener failed");
        }
        public void Last(int value, string text) { calls += "Last " + value + " " + text + ","; }
    }

    public class OtherListener
    {
        public void First(int value, string text) {}
    }

    public static class EventCalls
    {
        static void Invoke(object target, Type listenerType, string[] names)
        {
            RuntimeMethodHandle[] methods = new RuntimeMethodHandle[names.Length];
            for (int i = 0; i < names.Length; ++i)
                methods[i] = listenerType.GetMethod(names[i]).MethodHandle;
            GCHandle handle = GCHandle.Alloc(methods);
            try
            {
                // The bindings are the engine's own: reached the way the engine's event type reaches them.
                Type bindings = typeof(Application).Assembly.GetType("ZarvoEngine.WeakListenerBindings");
                bindings.GetMethod("InvokeCallbacks").Invoke(null, new object[] {target, handle, new object[] {7, "seven"}});
            }
            finally
            {
                handle.Free();
            }
        }

        // Every listener runs in order; the throwing one does not stop the last.
        public static string InvokeInOrder()
        {
            EventListeners target = new EventListeners();
            Invoke(target, typeof(EventListeners), new string[] {"First", "Throws", "Last"});
            return target.calls;
        }

        public static void InvokeOnNull()
        {
            Invoke(null, typeof(EventListeners), new string[] {"First"});
        }

        // A listener of another class is refused; the target's own still run.
        public static string InvokeForeignListener()
        {
            EventListeners target = new EventListeners();
            Type[] types = {typeof(OtherListener), typeof(EventListeners)};
            RuntimeMethodHandle[] methods = {types[0].GetMethod("First").MethodHandle, types[1].GetMethod("Last").MethodHandle};
            GCHandle handle = GCHandle.Alloc(methods);
            try
            {
                Type bindings = typeof(Application).Assembly.GetType("ZarvoEngine.WeakListenerBindings");
                bindings.GetMethod("InvokeCallbacks").Invoke(null, new object[] {target, handle, new object[] {1, "one"}});
            }
            finally
            {
                handle.Free();
            }
            return target.calls;
        }
    }
}
