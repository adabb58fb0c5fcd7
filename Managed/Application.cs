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

        // Cancels a quit requested in this frame; called from "OnApplicationQuit" it keeps the player running.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void CancelQuit();

        // ---- Levels. A level load finishes while frames go on; LoadLevel and
        // LoadLevelAdditive make the next frame wait for it, so the level is
        // there when that frame begins.

        // The index in the build settings of the level last loaded (-1 for one loaded by name from a bundle).
        public static extern int loadedLevel
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern string loadedLevelName
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // Whether a level load is queued or running.
        public static extern bool isLoadingLevel
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // The number of levels in the build settings.
        public static extern int levelCount
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // Replaces the current level's objects (but those kept with DontDestroyOnLoad) with the level's.
        public static void LoadLevel(int index)
        {
            LoadLevelAsync(null, index, false, true);
        }

        public static void LoadLevel(string name)
        {
            LoadLevelAsync(name, -1, false, true);
        }

        // The level's objects join the current ones.
        public static void LoadLevelAdditive(int index)
        {
            LoadLevelAsync(null, index, true, true);
        }

        public static void LoadLevelAdditive(string name)
        {
            LoadLevelAsync(name, -1, true, true);
        }

        // The load runs in the background; null when the level is not in the build settings.
        public static AsyncOperation LoadLevelAsync(int index)
        {
            return LoadLevelAsync(null, index, false, false);
        }

        public static AsyncOperation LoadLevelAsync(string levelName)
        {
            return LoadLevelAsync(levelName, -1, false, false);
        }

        public static AsyncOperation LoadLevelAdditiveAsync(int index)
        {
            return LoadLevelAsync(null, index, true, false);
        }

        public static AsyncOperation LoadLevelAdditiveAsync(string levelName)
        {
            return LoadLevelAsync(levelName, -1, true, false);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern AsyncOperation LoadLevelAsync(string monoLevelName, int index, bool additive,
                                                            bool mustCompleteNextFrame);

        // Every level of a standalone game is on disk: 1 for a level of the build, else 0.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern float GetStreamProgressForLevel(int levelIndex);

        public static float GetStreamProgressForLevel(string levelName)
        {
            return GetStreamProgressForLevelByName(levelName);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern float GetStreamProgressForLevelByName(string levelName);

        public static extern int streamedBytes
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool CanStreamedLevelBeLoaded(int levelIndex);

        // A level of the build settings, or one that a loaded asset bundle brought.
        public static bool CanStreamedLevelBeLoaded(string levelName)
        {
            return CanStreamedLevelBeLoadedByName(levelName);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool CanStreamedLevelBeLoadedByName(string levelName);

        // Keeps the object (a game object with its hierarchy) across level loads.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DontDestroyOnLoad(Object mono);

        // ---- The player.

        public static extern bool isPlaying
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool isEditor
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool isQuillan
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // The platform the game runs on.
        public static extern RuntimePlatform platform
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // The language of the user's system.
        public static extern SystemLanguage systemLanguage
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // How the device reaches the internet; it says nothing of whether a given host answers.
        public static extern NetworkReachability internetReachability
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // The priority of the loading thread; higher gives loading more of each frame.
        public static extern ThreadPriority backgroundLoadingPriority
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }

        // Whether frames go on while the window is in the background.
        public static extern bool runInBackground
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }

        // Frames per second the player aims at; -1 for no limit.
        public static extern int targetFrameRate
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }

        // The picture of the screen is written at the end of the frame (superSize 0 or 1: the screen's size).
        public static void CaptureScreenshot(string filename)
        {
            CaptureScreenshot(filename, 0);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void CaptureScreenshot(string filename, int superSize);

        // Only http, https and mailto addresses are opened.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void OpenURL(string url);

        // ---- Folders and addresses.

        public static extern string dataPath
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern string streamingAssetsPath
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // Per-user folders for the game's files; empty when they cannot be made.
        public static extern string persistentDataPath
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern string temporaryCachePath
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern string srcValue
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern string absoluteURL
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern bool webSecurityEnabled
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static extern string webSecurityHostUrl
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // A standalone player has no host page: the call is only logged.
        public static void ExternalCall(string functionName, params object[] args)
        {
            Internal_ExternalCall(BuildInvocationForArguments(functionName, args));
        }

        public static void ExternalEval(string script)
        {
            if (script.Length > 0 && script[script.Length - 1] != ';')
                script += ';';
            Internal_ExternalCall(script);
        }

        private static string BuildInvocationForArguments(string functionName, object[] args)
        {
            System.Text.StringBuilder text = new System.Text.StringBuilder();
            text.Append(functionName);
            text.Append('(');
            for (int i = 0; args != null && i < args.Length; ++i)
            {
                if (i > 0)
                    text.Append(',');
                object arg = args[i];
                if (arg == null)
                    text.Append("null");
                else if (arg is string)
                {
                    text.Append('"');
                    text.Append(((string)arg).Replace("\\", "\\\\").Replace("\"", "\\\""));
                    text.Append('"');
                }
                else if (arg is bool)
                    text.Append((bool)arg ? "true" : "false");
                else
                    text.Append(System.Convert.ToString(arg, System.Globalization.CultureInfo.InvariantCulture));
            }
            text.Append(");");
            return text.ToString();
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void Internal_ExternalCall(string script);

        // ---- Versions.

        public static extern string zarvoVersion
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // The version number of the engine that built the game's data.
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal static extern int GetBuildZarvoVersion();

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
