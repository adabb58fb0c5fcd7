using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // The base of every managed wrapper of an engine object. The engine reads
    // and writes these two fields in place, so their order and layout never change.
    [StructLayout(LayoutKind.Sequential)]
    public class Object
    {
        private int m_InstanceID;
        private IntPtr m_CachedPtr;

        public int GetInstanceID()
        {
            return m_InstanceID;
        }

        // The object's name; a component's is its game object's.
        public extern string name
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }

        public override int GetHashCode()
        {
            return m_InstanceID;
        }

        // A wrapper whose engine object was destroyed equals null.
        public override bool Equals(object other)
        {
            if (other != null && !(other is Object))
                return false;
            return CompareBaseObjectsInternal(this, other as Object);
        }

        public static implicit operator bool(Object exists)
        {
            return !CompareBaseObjectsInternal(exists, null);
        }

        public static bool operator ==(Object x, Object y)
        {
            return CompareBaseObjectsInternal(x, y);
        }

        public static bool operator !=(Object x, Object y)
        {
            return !CompareBaseObjectsInternal(x, y);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool CompareBaseObjectsInternal(Object lhs, Object rhs);

        // Destroys the object after t seconds of game time, or at the end of the
        // frame for 0; a game object takes its whole hierarchy with it.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Destroy(Object obj, float t);

        public static void Destroy(Object obj)
        {
            Destroy(obj, 0.0f);
        }

        // Keeps the object (a game object with its hierarchy) across level loads.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DontDestroyOnLoad(Object target);
    }
}
