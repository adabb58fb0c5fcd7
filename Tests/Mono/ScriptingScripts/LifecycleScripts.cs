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
