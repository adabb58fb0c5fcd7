using ZarvoEngine;

namespace MonoTests
{
    // Read from a game loaded from its data folder: the stored colour space and
    // the one this device renders in.
    public static class ColorSpaceProbe
    {
        public static string Spaces()
        {
            return QualitySettings.desiredColorSpace + " " + QualitySettings.activeColorSpace + " " +
                   string.Join(",", QualitySettings.names);
        }
    }
}
