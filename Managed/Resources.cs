using System;
using System.Runtime.CompilerServices;

namespace ZarvoEngine
{
    // The game's assets that scripts load by path at run time. Paths are
    // relative to the resources folders, without extension, in any case.
    public sealed class Resources
    {
        // The first object stored under the path that is of the type, or that
        // is a game object with a component of the type; null when none is.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Object Load(string path, Type systemTypeInstance);

        public static Object Load(string path)
        {
            return Load(path, typeof(Object));
        }

        public static T Load<T>(string path) where T : Object
        {
            return (T)Load(path, typeof(T));
        }

        // Every object of the type stored in the folder or below it.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Object[] LoadAll(string path, Type systemTypeInstance);

        public static Object[] LoadAll(string path)
        {
            return LoadAll(path, typeof(Object));
        }

        // Reads the objects under the path (every resource for an empty path)
        // and what they depend on in the background.
        public static ResourceRequest LoadAsync(string path)
        {
            return LoadAsync(path, typeof(Object));
        }

        public static ResourceRequest LoadAsync(string path, Type type)
        {
            ResourceRequest request = new ResourceRequest();
            request.m_Path = path;
            request.m_Type = type;
            Internal_LoadAsync(request, path);
            return request;
        }

        // One of the player's own default assets, by its name and type.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Object GetBuiltinResource(Type type, string path);

        public static T GetBuiltinResource<T>(string path) where T : Object
        {
            return (T)GetBuiltinResource(typeof(T), path);
        }

        // Frees, at the start of a coming frame, every asset nothing in the
        // game references any more (scripts' fields included).
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern AsyncOperation UnloadUnusedAssets();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Internal_LoadAsync(ResourceRequest request, string path);
    }
}
