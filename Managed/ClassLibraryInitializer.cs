using System;

namespace ZarvoEngine
{
    // The engine calls Init once, right after it has loaded this assembly and
    // before any game assembly: what the class library needs set up before
    // scripts run goes here.
    internal static class ClassLibraryInitializer
    {
        private static int s_InitCount;
        private static bool s_ConsoleRedirected;
        private static readonly object s_ConsoleLock = new object();

        private static void Init()
        {
            ++s_InitCount;
            if (s_InitCount != 1)
                return;
            AppDomain.CurrentDomain.UnhandledException += LogUnhandledException;
        }

        // Console output joins the engine's log in order, rather than racing it
        // on stdout. Setting the console up has the runtime compile its streams
        // and encodings, most of a small game's start, so the engine asks for
        // this only when it loads an assembly that names System.Console, before
        // any of that assembly's code runs.
        private static void RedirectConsole()
        {
            lock (s_ConsoleLock)
            {
                // Set first: what the console's set-up loads must not come back here.
                if (s_ConsoleRedirected)
                    return;
                s_ConsoleRedirected = true;
                Console.SetOut(new ZarvoLogWriter());
            }
        }

        // An exception that escapes a script's own thread reaches the log, not the void.
        private static void LogUnhandledException(object sender, UnhandledExceptionEventArgs args)
        {
            RedirectConsole();
            Exception exception = args.ExceptionObject as Exception;
            Console.WriteLine("Unhandled exception: " + (exception != null ? exception.ToString() : "unknown"));
        }
    }
}
