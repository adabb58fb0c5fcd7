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

    // How far a graphics device supports textures whose sides are not powers of two.
    public enum NPOTSupport
    {
        None = 0,
        Restricted = 1,
        Full = 2,
    }

    // Render-texture formats, 0-20. The device-default formats are named here;
    // the render-texture API names the rest.
    public enum RenderTextureFormat
    {
        Depth = 1,
        Default = 7,
        DefaultHDR = 9,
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

        public static extern string graphicsDeviceName
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern string graphicsDeviceVendor
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern string graphicsDeviceVersion
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern int graphicsDeviceVendorID
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern int graphicsDeviceID
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern int graphicsShaderLevel
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern int graphicsMemorySize
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern int maxTextureSize
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern int supportedRenderTargetCount
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool supports3DTextures
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool supportsComputeShaders
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool supportsInstancing
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern int supportsStencil
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool supportsRenderToCubemap
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern NPOTSupport npotSupport
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool supportsSparseTextures
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool SupportsRenderTextureFormat(RenderTextureFormat format);
    }
}
