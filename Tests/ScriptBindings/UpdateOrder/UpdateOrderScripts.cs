using System.Collections;
using System.Text;
using ZarvoEngine;

namespace MonoTests
{
    // Notes each call as "<frame> <call> <object><key>", one a line.
    public abstract class Probe : MonoBehaviour
    {
        static StringBuilder s_Calls = new StringBuilder();

        protected abstract string Key { get; }

        protected void Note(string call)
        {
            s_Calls.Append(Time.frameCount).Append(' ').Append(call).Append(' ')
                .Append(gameObject.name).Append(Key).Append('\n');
        }

        protected virtual void Awake() { Note("Awake"); }
        protected virtual void OnEnable() { Note("OnEnable"); }
        protected virtual void Start() { Note("Start"); }
        protected virtual void Update() { Note("Update"); }
        protected virtual void LateUpdate() { Note("LateUpdate"); }

        public static string Take()
        {
            string calls = s_Calls.ToString();
            s_Calls.Length = 0;
            return calls;
        }
    }

    public class ProbeMinus10 : Probe { protected override string Key { get { return "-10"; } } }
    public class Probe5 : Probe { protected override string Key { get { return "+5"; } } }
    public class Probe10 : Probe { protected override string Key { get { return "+10"; } } }

    // Key 0. Wakes its inactive child "U" from its Update, "L" from its
    // LateUpdate and "C" from a coroutine, each in a frame of its own
    // (counted from its first Update, 0).
    public class Waker : Probe
    {
        const int updateFrame = 1;
        const int lateUpdateFrame = 3;
        const int coroutineFrame = 5;
        int updates;
        int lateUpdates;

        protected override string Key { get { return "0"; } }

        protected override void Start()
        {
            Note("Start");
            StartCoroutine(WakeLater());
        }

        // Started before the first Update: each step waits for the next frame's Update list.
        IEnumerator WakeLater()
        {
            for (int frame = 0; frame < coroutineFrame; ++frame)
                yield return null;
            Note("Coroutine");
            Wake("C");
        }

        protected override void Update()
        {
            Note("Update");
            if (updates++ == updateFrame)
                Wake("U");
        }

        protected override void LateUpdate()
        {
            Note("LateUpdate");
            if (lateUpdates++ == lateUpdateFrame)
                Wake("L");
        }

        void Wake(string child)
        {
            transform.Find(child).gameObject.SetActive(true);
        }
    }
}
