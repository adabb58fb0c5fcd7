using ZarvoEngine;

namespace MonoTests
{
    // Keeps its game object across level loads.
    public class Keeper : MonoBehaviour
    {
        void Awake()
        {
            DontDestroyOnLoad(gameObject);
        }
    }

    // What the tests ask of the scripting side of levels, from a script.
    public static class LevelCalls
    {
        static AsyncOperation s_Pending;

        public static void Load(int index)
        {
            Application.LoadLevel(index);
        }

        public static void LoadByName(string name)
        {
            Application.LoadLevel(name);
        }

        public static string Loaded()
        {
            return Application.loadedLevel + " " + Application.loadedLevelName + " of " + Application.levelCount;
        }

        public static bool AsyncLoadBeyondTheBuildIsNull()
        {
            return Application.LoadLevelAsync(Application.levelCount) == null;
        }

        // Queues an asynchronous load of the level and returns its priority after setting the given one.
        public static int LoadAsyncWithPriority(int index, int priority)
        {
            s_Pending = Application.LoadLevelAsync(index);
            s_Pending.priority = priority;
            return s_Pending.priority;
        }

        // Queues an asynchronous load that waits for AllowPending before the level becomes current.
        public static void LoadHeldBack(int index)
        {
            s_Pending = Application.LoadLevelAsync(index);
            s_Pending.allowSceneActivation = false;
        }

        public static void AllowPending()
        {
            s_Pending.allowSceneActivation = true;
        }

        public static float PendingProgress()
        {
            return s_Pending.progress;
        }

        public static bool PendingIsDone()
        {
            return s_Pending.isDone && s_Pending.progress == 1.0f;
        }

        public static string Streamed()
        {
            return Application.CanStreamedLevelBeLoaded(0) + " " + Application.CanStreamedLevelBeLoaded(Application.levelCount) +
                   " " + Application.CanStreamedLevelBeLoaded("Second") + " " + Application.CanStreamedLevelBeLoaded("Nowhere") +
                   " " + (Application.GetStreamProgressForLevel(1) == 1.0f) + " " + (Application.GetStreamProgressForLevel(-1) == 0.0f);
        }

        public static void QuitThenCancel()
        {
            Application.Quit();
            Application.CancelQuit();
        }

        public static void Quit()
        {
            Application.Quit();
        }

        // An operation the engine never filled in.
        public static string UseEmptyOperation()
        {
            AsyncOperation empty = (AsyncOperation)System.Activator.CreateInstance(typeof(AsyncOperation), true);
            try
            {
                bool done = empty.isDone;
                return "no exception: " + done;
            }
            catch (System.NullReferenceException e)
            {
                return e.GetType().Name + ": " + e.Message;
            }
        }
    }
}
