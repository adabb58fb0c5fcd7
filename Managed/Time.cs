using System.Runtime.CompilerServices;

namespace ZarvoEngine
{
    // The game's clocks: the fixed clock inside FixedUpdate, the frame clock elsewhere.
    public sealed class Time
    {
        public static extern float time
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern float deltaTime
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern int frameCount
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }
    }
}
