using ZarvoEngine;

namespace MonoTests
{
    // Logs the application messages it receives; cancels quits while told to.
    public class ApplicationListener : MonoBehaviour
    {
        public static bool s_CancelQuit;

        void OnApplicationPause(bool paused) { Debug.Log("OnApplicationPause " + paused); }
        void OnApplicationFocus(bool focused) { Debug.Log("OnApplicationFocus " + focused); }

        void OnApplicationQuit()
        {
            Debug.Log("OnApplicationQuit");
            if (s_CancelQuit)
                Application.CancelQuit();
        }
    }

    public static class ApplicationMessageCalls
    {
        public static void CancelQuits(bool cancel) { ApplicationListener.s_CancelQuit = cancel; }
    }
}
