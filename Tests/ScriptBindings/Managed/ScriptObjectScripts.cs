using System;
using ZarvoEngine;

namespace MonoTests
{
    public class Settings : ScriptableObject
    {
        public int level = 3;
    }

    public static class ScriptObjects
    {
        public static Settings MadeWithNew() { return new Settings(); }
        public static Settings MadeWithCreateInstance() { return ScriptableObject.CreateInstance<Settings>(); }
        public static ScriptableObject MadeByName(string name) { return ScriptableObject.CreateInstance(name); }

        public static bool IsNull(ZarvoEngine.Object o) { return o == null; }
        public static bool IsTrue(ZarvoEngine.Object o) { return o ? true : false; }
        public static bool ReferenceIsNull(ZarvoEngine.Object o) { return ReferenceEquals(o, null); }
        public static bool Same(ZarvoEngine.Object a, ZarvoEngine.Object b) { return a == b && a.Equals(b); }

        public static string SetDirty(ScriptableObject o)
        {
            try
            {
                o.SetDirty();
                return "none";
            }
            catch (Exception e)
            {
                return e.GetType().Name + ": " + e.Message;
            }
        }
    }
}
