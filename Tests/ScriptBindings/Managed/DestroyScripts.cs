using ZarvoEngine;

namespace MonoTests
{
    // Scripts that destroy objects through Object.Destroy.
    public class DestroysItsGameObjectLater : MonoBehaviour
    {
        public static GameObject s_Last;

        void Start()
        {
            s_Last = gameObject;
            Destroy(gameObject, 0.5f);
        }
    }

    public class DestroysItselfLater : MonoBehaviour
    {
        void Start() { Destroy(this, 0.5f); }
    }

    public class DestroysItsGameObjectNow : MonoBehaviour
    {
        void Update()
        {
            InvokeTrace.Add("Now.Update");
            Destroy(gameObject);
        }
    }

    public class UpdatesAfterTheDestroyer : MonoBehaviour
    {
        void Update() { InvokeTrace.Add("After.Update"); }
    }

    public static class DestroysNothing
    {
        // Null and an object already destroyed are no error.
        public static void Run()
        {
            Object.Destroy(null);
            Object.Destroy(null, 1.0f);
            Object.Destroy(DestroysItsGameObjectLater.s_Last);
            Object.Destroy(DestroysItsGameObjectLater.s_Last, 0.5f);
            InvokeTrace.Add("no exception");
        }
    }
}
