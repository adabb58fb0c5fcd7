using System;
using System.Collections.Generic;
using ZarvoEngine;

namespace MonoTests
{
    // What the lifecycle scripts were called with, in order ("Plain.Awake").
    public static class Lifecycle
    {
        static readonly List<string> s_Calls = new List<string>();

        public static void Add(string call) { s_Calls.Add(call); }

        // The calls so far, comma-separated; the record starts again empty.
        public static string Take()
        {
            string calls = string.Join(",", s_Calls.ToArray());
            s_Calls.Clear();
            return calls;
        }
    }

    public class Recorded : MonoBehaviour
    {
        protected void Note(string what) { Lifecycle.Add(GetType().Name + "." + what); }
    }

    public class Plain : Recorded
    {
        void Awake() { Note("Awake"); }
        void OnEnable() { Note("OnEnable"); }
        void Start() { Note("Start"); }
        void Update() { Note("Update"); }
        void LateUpdate() { Note("LateUpdate"); }
        void FixedUpdate() { Note("FixedUpdate"); }
        void OnDisable() { Note("OnDisable"); }
        void OnDestroy() { Note("OnDestroy"); }
    }

    public class Early : Recorded
    {
        void Update() { Note("Update"); }
    }

    public class Late : Recorded
    {
        void Update() { Note("Update"); }
    }

    public class ThrowingAwake : Recorded
    {
        void Awake()
        {
            Note("Awake");
            throw new InvalidOperationException("awake failed");
        }
        void OnEnable() { Note("OnEnable"); }
        void Update() { Note("Update"); }
        void OnDisable() { Note("OnDisable"); }
    }

    public class MainAndStart : Recorded
    {
        void Main() { Note("Main"); }
        void Start() { Note("Start"); }
    }

    public class Messages : Recorded
    {
        void OnLevelWasLoaded(int level) { Note("OnLevelWasLoaded " + level); }
        void Fire() { Note("Fire"); }
        // Integers only: formatting a float needs a native library the test runtimes lack.
        void Aim(float angle) { Note("Aim " + (int)(angle * 10)); }
    }
}

namespace MonoTests
{
    // Actors record their Update as "U<number>" and carry out what the test
    // planned for them there: "throw", or an engine call the test makes for
    // them ("disable 3", "enable 3", "destroy 3", "deactivate 3").
    public class Actor : MonoBehaviour
    {
        static int s_Count;
        static readonly Dictionary<int, string> s_Plans = new Dictionary<int, string>();

        public int number;

        public static void Reset()
        {
            s_Count = 0;
            s_Plans.Clear();
        }

        // Runs once, at the actor's next Update.
        public static void Plan(int number, string plan) { s_Plans[number] = plan; }

        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
        static extern void Act(string plan);

        void Awake() { number = s_Count++; }

        // What Update records before the actor's number.
        protected virtual string Mark { get { return "U"; } }

        protected void Update()
        {
            Lifecycle.Add(Mark + number);
            string plan;
            if (!s_Plans.TryGetValue(number, out plan))
                return;
            s_Plans.Remove(number);
            if (plan == "throw")
                throw new InvalidOperationException("actor " + number + " failed");
            Act(plan);
        }
    }

    // An actor whose Update is its own method: it records "O" and its number.
    public class OtherActor : Actor
    {
        protected override string Mark { get { return "O"; } }

        new void Update() { base.Update(); }
    }

    // An actor whose Update is the one it inherits.
    public class InheritingActor : Actor
    {
    }

    // An actor whose Update is its generic base class's: it records "G".
    public class GenericActor<T> : Actor
    {
        protected override string Mark { get { return "G"; } }

        new void Update() { base.Update(); }
    }

    public class ClosedGenericActor : GenericActor<int>
    {
    }

    // Makes the engine's pass generate its callers as it does where the
    // runtime has no internal generated assemblies (true), or as usual.
    public static class PassCallers
    {
        public static void WithoutInternalAssembly(bool without)
        {
            Type pass = typeof(MonoBehaviour).Assembly.GetType("ZarvoEngine.BehaviourPass");
            System.Reflection.BindingFlags flags = System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static;
            ((System.Collections.IDictionary)pass.GetField("s_Callers", flags).GetValue(null)).Clear();
            pass.GetField("s_CallerModuleTried", flags).SetValue(null, without);
            pass.GetField("s_CallerModule", flags).SetValue(null, null);
        }
    }

    // The same throw from an Update that returns a value, which the engine
    // calls one at a time: its log entry is the reference for the text.
    public class ValueActor : MonoBehaviour
    {
        bool Update()
        {
            Lifecycle.Add("V");
            throw new InvalidOperationException("actor failed");
        }
    }
}
