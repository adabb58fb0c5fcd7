using System;
using System.Reflection;
using ZarvoEngine;

namespace MonoTests
{
    // Debug, Console, CrashReport and the reproduction hook as scripts use them.
    public static class DebugCalls
    {
        public static void Levels()
        {
            Debug.Log("plain note");
            Debug.LogWarning("careful now");
            Debug.LogError("broken now");
            Debug.Log(null);
        }

        // The context is gone by the time it is logged with: the entry is still made.
        public static string DestroyedContext(GameObject context)
        {
            ZarvoEngine.Object.DestroyImmediate(context);
            Debug.LogWarning("about a gone object", context);
            return (context == null) + " logged";
        }

        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
        static void ThrowDeep() { throw new InvalidOperationException("broken gear"); }

        public static void LoggedException()
        {
            try
            {
                ThrowDeep();
            }
            catch (Exception e)
            {
                Debug.LogException(e);
            }
            Debug.LogException(null);
        }

        public static string DebugBuild() { return Debug.isDebugBuild.ToString(); }

        public static void ConsoleLines()
        {
            Console.WriteLine("x");
            Console.Write("first ");
            Console.Write('2');
            Console.WriteLine(new char[] { 'n', 'd' });
            Console.Out.Flush();
        }

        public static string EditorOnlyCalls()
        {
            Debug.DrawLine(Vector3.zero, Vector3.one, Color.red, 2f, false);
            Debug.DrawRay(Vector3.zero, Vector3.up);
            Debug.Break();
            Debug.DebugBreak();
            Debug.ClearDeveloperConsole();
            Debug.developerConsoleVisible = true;
            return Debug.developerConsoleVisible.ToString();
        }

        public static string Reproduction()
        {
            try
            {
                ZarvoEngineInternal.Reproduction.CaptureScreenshot();
                return "no exception";
            }
            catch (ZarvoException e)
            {
                return e.GetType().Name + ": " + e.Message;
            }
        }

        public static string CrashReports()
        {
            CrashReport[] reports = CrashReport.reports;
            CrashReport.RemoveAll();
            BindingFlags hidden = BindingFlags.NonPublic | BindingFlags.Static;
            object removed = typeof(CrashReport).GetMethod("RemoveReport", hidden).Invoke(null, new object[] { "Crash_1" });
            object[] data = { "Crash_1", 5.0, "text" };
            typeof(CrashReport).GetMethod("GetReportData", hidden).Invoke(null, data);
            return reports.Length + " " + (CrashReport.lastReport == null) + " " + removed + " " + data[1] + " [" + data[2] + "]";
        }
    }
}
