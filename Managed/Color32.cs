using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A colour with one byte per channel. Laid out as the engine's ColorRGBA32: r, g, b, a bytes.
    [StructLayout(LayoutKind.Sequential)]
    public struct Color32
    {
        public byte r;
        public byte g;
        public byte b;
        public byte a;

        public Color32(byte r, byte g, byte b, byte a)
        {
            this.r = r;
            this.g = g;
            this.b = b;
            this.a = a;
        }

        // Rounds to the nearest byte and clamps, as the engine's float-to-byte conversion does.
        private static byte ToByte(float value)
        {
            float scaled = Mathf.Clamp01(value) * 255f;
            return (byte)(scaled + 0.5f);
        }

        public static implicit operator Color32(Color c) { return new Color32(ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)); }
        public static implicit operator Color(Color32 c) { return new Color(c.r / 255f, c.g / 255f, c.b / 255f, c.a / 255f); }

        public static Color32 Lerp(Color32 a, Color32 b, float t)
        {
            t = Mathf.Clamp01(t);
            return new Color32((byte)(a.r + (b.r - a.r) * t), (byte)(a.g + (b.g - a.g) * t), (byte)(a.b + (b.b - a.b) * t),
                               (byte)(a.a + (b.a - a.a) * t));
        }

        public override string ToString() { return String.Format("RGBA({0}, {1}, {2}, {3})", r, g, b, a); }
    }
}
