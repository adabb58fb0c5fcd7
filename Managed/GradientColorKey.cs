using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A colour key of a Gradient; time runs from 0 to 1.
    [StructLayout(LayoutKind.Sequential)]
    public struct GradientColorKey
    {
        public Color color;
        public float time;

        public GradientColorKey(Color col, float time)
        {
            color = col;
            this.time = time;
        }
    }
}
