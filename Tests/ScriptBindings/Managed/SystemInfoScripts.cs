using ZarvoEngine;

namespace MonoTests
{
    // The machine and the user's permissions, as scripts ask for them.
    public static class SystemInfoCalls
    {
        static AsyncOperation s_Pending;

        public static string Machine()
        {
            return (SystemInfo.processorCount > 0) + " " + (SystemInfo.systemMemorySize > 0) + " " +
                   SystemInfo.deviceUniqueIdentifier.Length + " " + (SystemInfo.deviceUniqueIdentifier ==
                   SystemInfo.deviceUniqueIdentifier) + " " + SystemInfo.deviceModel.EndsWith(" MB)") + " " +
                   (SystemInfo.processorType.Length > 0) + " " + (SystemInfo.operatingSystem.Length > 0) + " " +
                   (SystemInfo.deviceName.Length > 0) + " " + SystemInfo.graphicsPixelFillrate;
        }

        public static string RenderTargets()
        {
            return SystemInfo.supportsRenderTextures + " " + SystemInfo.supportsImageEffects + " " +
                   SystemInfo.graphicsPixelFillrate;
        }

        public static string Request()
        {
            s_Pending = Application.RequestUserAuthorization(UserAuthorization.WebCam | UserAuthorization.Microphone);
            AsyncOperation second = Application.RequestUserAuthorization(UserAuthorization.WebCam);
            return s_Pending.isDone + " " + second.isDone + " " +
                   Application.HasUserAuthorization(UserAuthorization.WebCam);
        }

        public static string AfterReply()
        {
            return s_Pending.isDone + " " + Application.HasUserAuthorization(UserAuthorization.WebCam) + " " +
                   Application.HasUserAuthorization(UserAuthorization.WebCam | UserAuthorization.Microphone) + " " +
                   Application.RequestUserAuthorization(UserAuthorization.Microphone).isDone;
        }
    }
}
