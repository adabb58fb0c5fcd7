using System.Collections.Generic;
using ZarvoEngine;

namespace MonoTests
{
    public static class Bindings
    {
        public static int NumericVersion(string text) { return Application.GetNumericZarvoVersion(text); }

        public static bool ProfilerSupported() { return Profiler.supported; }
        public static void EnableProfiler() { Profiler.enabled = true; }
        public static bool ProfilerEnabled() { return Profiler.enabled; }
        public static string ProfilerLogFile() { return Profiler.logFile; }
        public static void Sample() { Profiler.BeginSample("sample"); Profiler.EndSample(); }
        public static long TotalAllocated() { return Profiler.GetTotalAllocatedMemory(); }
        public static long TotalReserved() { return Profiler.GetTotalReservedMemory(); }
        public static long TotalUnusedReserved() { return Profiler.GetTotalUnusedReservedMemory(); }
    }

    public static class LogListener
    {
        public static List<string> entries = new List<string>();

        static void OnLog(string condition, string stackTrace, LogType type)
        {
            entries.Add(type + ": " + condition);
        }

        public static void Listen() { Application.RegisterLogCallback(OnLog); }
        public static void StopListening() { Application.RegisterLogCallback(null); }
        public static int Count() { return entries.Count; }
        public static string Entry(int i) { return entries[i]; }
    }
}
