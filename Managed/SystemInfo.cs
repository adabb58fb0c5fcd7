using System.Runtime.CompilerServices;

namespace ZarvoEngine
{
    public enum DeviceType
    {
        Unknown = 0,
        Handheld = 1,
        Console = 2,
        Desktop = 3,
    }

    // What scripts may ask about the machine the game runs on.
    public sealed class SystemInfo
    {
        public static extern bool supportsVertexPrograms
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool supportsAccelerometer
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool supportsGyroscope
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool supportsLocationService
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool supportsVibration
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern DeviceType deviceType
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }
    }
}
