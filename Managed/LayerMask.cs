using System.Runtime.CompilerServices;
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

        // "" for an unnamed layer; an index outside 0-31 logs an error and gives "".
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string LayerToName(int layer);

        // -1 for a name no layer has.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int NameToLayer(string layerName);

        public static int GetMask(params string[] layerNames)
        {
            int mask = 0;
            foreach (string name in layerNames)
            {
                int layer = NameToLayer(name);
                if (layer != -1)
                    mask |= 1 << layer;
            }
            return mask;
        }

        public bool Contains(int layer) { return layer >= 0 && layer < 32 && (m_Mask & (1 << layer)) != 0; }
    }
}
