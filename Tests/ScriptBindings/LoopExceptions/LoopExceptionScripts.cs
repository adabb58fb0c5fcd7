using System;
using ZarvoEngine;

namespace MonoTests
{
    // Fails in every update call of a frame.
    public class Thrower : MonoBehaviour
    {
        void FixedUpdate() { throw new InvalidOperationException("FixedUpdate failed"); }
        void Update() { throw new InvalidOperationException("Update failed"); }
        void LateUpdate() { throw new InvalidOperationException("LateUpdate failed"); }
    }

    // Counts its update calls; one runs before the thrower and one after it.
    public class Counter : MonoBehaviour
    {
        static int s_FixedUpdates, s_Updates, s_LateUpdates;

        void FixedUpdate() { s_FixedUpdates++; }
        void Update() { s_Updates++; }
        void LateUpdate() { s_LateUpdates++; }

        public static string Counts()
        {
            return s_FixedUpdates + " " + s_Updates + " " + s_LateUpdates;
        }
    }
}
