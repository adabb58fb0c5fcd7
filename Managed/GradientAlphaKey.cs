using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // An alpha key of a Gradient; time runs from 0 to 1.
    [StructLayout(LayoutKind.Sequential)]
    public struct GradientAlphaKey
    {
        public float alpha;
        public float time;

        public GradientAlphaKey(float alpha, float time)
        {
            this.alpha = alpha;
            this.time = time;
        }
    }
}
