using System.Runtime.CompilerServices;

namespace ZarvoEngine
{
    // The profiler is not part of the player: samples are ignored and its
    // switches stay off. The memory totals are the engine heaps' own.
    public sealed class Profiler
    {
        public static extern bool supported
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
        }

        public static extern string logFile
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }

        public static extern bool enableBinaryLog
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }

        public static extern bool enabled
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void AddFramesFromFile(string file);

        public static void BeginSample(string name)
        {
            BeginSampleOnly(name);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void BeginSample(string name, Object targetObject);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void BeginSampleOnly(string name);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void EndSample();

        public static extern uint usedHeapSize
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int GetRuntimeMemorySize(Object o);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern uint GetMonoHeapSize();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern uint GetMonoUsedSize();

        // Bytes in use, bytes reserved, and bytes reserved but unused by the engine's heaps.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern long GetTotalAllocatedMemory();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern long GetTotalReservedMemory();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern long GetTotalUnusedReservedMemory();
    }
}
