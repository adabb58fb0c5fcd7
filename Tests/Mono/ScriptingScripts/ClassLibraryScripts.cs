using System;
using System.Globalization;

namespace MonoTests
{
    // Everyday class-library calls that run partly in the runtime's native helper library.
    public static class ClassLibraryScripts
    {
        public static string FormatNumbers()
        {
            CultureInfo invariant = CultureInfo.InvariantCulture;
            return 1.5f.ToString(invariant) + " " + (2000.25).ToString("N2", invariant) + " " +
                   string.Format(invariant, "{0:F3}", Math.PI) + " " + float.Parse("0.25", invariant);
        }
    }
}
