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

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DestroyObject(Object obj, float t);

        public static void DestroyObject(Object obj)
        {
            DestroyObject(obj, 0.0f);
        }

        // Destroys the object now; prefer Destroy while the game runs.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DestroyImmediate(Object obj, bool allowDestroyingAssets);

        public static void DestroyImmediate(Object obj)
        {
            DestroyImmediate(obj, false);
        }

        public extern HideFlags hideFlags
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }

        // "name (type)", or "null" once the object is gone.
        public override string ToString()
        {
            return ToString(this);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern string ToString(Object obj);

        // A copy of the object; a component or game object brings its whole hierarchy.
        public static Object Instantiate(Object original)
        {
            CheckNullArgument(original, "The thing you want to instantiate is null.");
            return Internal_CloneSingle(original);
        }

        public static Object Instantiate(Object original, Vector3 position, Quaternion rotation)
        {
            CheckNullArgument(original, "The thing you want to instantiate is null.");
            return INTERNAL_CALL_Internal_InstantiateSingle(original, ref position, ref rotation);
        }

        public static T Instantiate<T>(T original) where T : Object
        {
            return (T)Instantiate((Object)original);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Object Internal_CloneSingle(Object data);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Object INTERNAL_CALL_Internal_InstantiateSingle(Object data, ref Vector3 pos,
                                                                               ref Quaternion rot);

        private static void CheckNullArgument(object arg, string message)
        {
            if (arg == null)
                throw new ArgumentException(message);
        }

        // Every loaded object of the type in the scene.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Object[] FindObjectsOfType(Type type);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Object[] FindSceneObjectsOfType(Type type);

        // The scene's objects and the loaded assets of the type.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Object[] FindObjectsOfTypeIncludingAssets(Type type);

        public static Object FindObjectOfType(Type type)
        {
            Object[] found = FindObjectsOfType(type);
            return found != null && found.Length > 0 ? found[0] : null;
        }

        // Keeps the object (a game object with its hierarchy) across level loads.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DontDestroyOnLoad(Object target);
    }
}
