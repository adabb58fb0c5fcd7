using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A set of the 32 layers, one bit per layer; serialized script fields of this type hold the bits.
    [StructLayout(LayoutKind.Sequential)]
    public struct LayerMask
    {
        private int m_Mask;

        public int value { get { return m_Mask; } set { m_Mask = value; } }

        public static implicit operator int(LayerMask mask) { return mask.m_Mask; }

        public static implicit operator LayerMask(int intVal)
        {
            LayerMask mask;
            mask.m_Mask = intVal;
            return mask;
        }

        public bool Contains(int layer) { return layer >= 0 && layer < 32 && (m_Mask & (1 << layer)) != 0; }
    }
}
