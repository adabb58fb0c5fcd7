using System;

namespace ZarvoEngine
{
    // The engine calls Init once, right after it has loaded this assembly and
    // before any game assembly: what the class library needs set up before
    // scripts run goes here.
    internal static class ClassLibraryInitializer
    {
        private static int s_InitCount;

        private static void Init()
        {
            ++s_InitCount;
            if (s_InitCount != 1)
                return;
            AppDomain.CurrentDomain.UnhandledException += LogUnhandledException;
            // Console output joins the engine's log in order, rather than racing it on stdout.
            Console.SetOut(new ZarvoLogWriter());
        }

        // An exception that escapes a script's own thread reaches the log, not the void.
        private static void LogUnhandledException(object sender, UnhandledExceptionEventArgs args)
        {
            Exception exception = args.ExceptionObject as Exception;
            Console.WriteLine("Unhandled exception: " + (exception != null ? exception.ToString() : "unknown"));
        }
    }
}
