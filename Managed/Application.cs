using System.Runtime.CompilerServices;

namespace ZarvoEngine
{
    public sealed class Application
    {
        public delegate void LogCallback(string condition, string stackTrace, LogType type);

        private static volatile LogCallback s_LogCallbackHandler;
        private static volatile LogCallback s_LogCallbackHandlerThreaded;

        // Asks the player to quit at the end of the frame; "OnApplicationQuit" handlers may still cancel it.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Quit();

        // The engine's version text ("4.6.3d1") as a number that compares in release order.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int GetNumericZarvoVersion(string version);

        // Every log entry of the engine, on the main thread.
        public static void RegisterLogCallback(LogCallback handler)
        {
            s_LogCallbackHandler = handler;
            SetLogCallbackDefined(handler != null || s_LogCallbackHandlerThreaded != null,
                                  s_LogCallbackHandlerThreaded != null);
        }

        // Every log entry of the engine, on whichever thread logs it.
        public static void RegisterLogCallbackThreaded(LogCallback handler)
        {
            s_LogCallbackHandlerThreaded = handler;
            SetLogCallbackDefined(handler != null || s_LogCallbackHandler != null, handler != null);
        }

        // Called by the engine for each log entry while a callback is registered.
        private static void CallLogCallback(string logString, string stackTrace, LogType type, bool invokedOnMainThread)
        {
            if (invokedOnMainThread)
            {
                LogCallback handler = s_LogCallbackHandler;
                if (handler != null)
                    handler(logString, stackTrace, type);
            }
            LogCallback threadedHandler = s_LogCallbackHandlerThreaded;
            if (threadedHandler != null)
                threadedHandler(logString, stackTrace, type);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void SetLogCallbackDefined(bool defined, bool threaded);
    }
}
