using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using ZarvoEngine;

namespace MonoTests
{
    public class MyAsset : ScriptableObject
    {
        public int value = 5;
    }

    public class DerivedAsset : MyAsset
    {
    }

    public class MyScript : MonoBehaviour
    {
    }

    // Named like engine classes: the name alone decides nothing.
    public class Transform
    {
    }

    namespace Named
    {
        public class Transform : MonoBehaviour
        {
        }

        public class Behaviour : ZarvoEngine.Component
        {
        }
    }

    public class GameBehaviour : ZarvoEngine.Behaviour
    {
    }

    [RequireComponent(typeof(ZarvoEngine.Behaviour))]
    public class NeedsBehaviour : MonoBehaviour
    {
    }

    [RequireComponent(typeof(ZarvoEngine.Component), typeof(MyScript))]
    public class NeedsMore : NeedsBehaviour
    {
    }

    public static class Raising
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int Raise(int which);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int NameLength(ZarvoEngine.Object self);

        // The exception an engine call raised, as "Class: message", or "none: <result>".
        public static string Catch(int which)
        {
            try
            {
                return "none: " + Raise(which);
            }
            catch (Exception e)
            {
                return e.GetType().Name + ": " + e.Message;
            }
        }

        public static string CatchSelf(ZarvoEngine.Object self)
        {
            try
            {
                return "none: " + NameLength(self);
            }
            catch (Exception e)
            {
                return e.GetType().Name + ": " + e.Message;
            }
        }
    }

    public static class Wrappers
    {
        public static int InstanceID(ZarvoEngine.Object o)
        {
            return o.GetInstanceID();
        }

        public static ZarvoEngine.Object Keep;

        public static void Hold(ZarvoEngine.Object o)
        {
            Keep = o;
        }

        public static List<int> MakeList()
        {
            return new List<int> { 1, 2, 3 };
        }

        public static int[] Ints()
        {
            return new int[] { 1, 2 };
        }
    }

    public static class StringArgs
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string Describe(string text);

        public static string Call(string text)
        {
            return Describe(text);
        }
    }
}
