using System;
using System.Runtime.CompilerServices;
using ZarvoEngine;

namespace MonoTests
{
    // Call chains with known frames for the stack-trace text; no inlining, so every frame stays.
    public static class StackTraceScripts
    {
        [MethodImpl(MethodImplOptions.NoInlining)]
        public static void ThrowWrapped()
        {
            try
            {
                Outer(3);
            }
            catch (Exception e)
            {
                throw new InvalidOperationException("wrapped", e);
            }
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        public static void Outer(int depth)
        {
            Nested.Inner("x", depth);
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        public static string Trace()
        {
            return StackTraceUtility.ExtractStackTrace();
        }

        public static class Nested
        {
            [MethodImpl(MethodImplOptions.NoInlining)]
            public static void Inner(string text, int depth)
            {
                throw new ArgumentException("bad value " + text + depth);
            }
        }
    }
}
