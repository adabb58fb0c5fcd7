using System;

namespace MonoTests
{
    // An assembly whose only business is the console.
    public static class ConsoleWriter
    {
        public static void WriteLine()
        {
            Console.WriteLine("a console line of an unlisted assembly");
        }
    }
}
