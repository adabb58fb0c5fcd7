using System.Collections;
using ZarvoEngine;

namespace MonoTests
{
    // Waits on two level loads in turn from its Start coroutine and notes what
    // it sees each time it resumes.
    public class Waiter : MonoBehaviour
    {
        public static string s_Log = "";
        public static AsyncOperation s_First;
        public static AsyncOperation s_Second;

        void Awake()
        {
            DontDestroyOnLoad(gameObject);
        }

        IEnumerator Start()
        {
            s_First = Application.LoadLevelAsync(1);
            s_Log += "yield;";
            yield return s_First;
            s_Log += "resumed " + s_First.isDone + " " + Application.loadedLevelName + ";";

            s_Second = Application.LoadLevelAsync(1);
            yield return s_Second;
            s_Log += "again " + s_Second.isDone + ";";
        }
    }

    public static class WaitCalls
    {
        public static string Log()
        {
            return Waiter.s_Log;
        }

        public static AsyncOperation First()
        {
            return Waiter.s_First;
        }

        public static AsyncOperation Second()
        {
            return Waiter.s_Second;
        }
    }
}
