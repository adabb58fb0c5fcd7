using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // One vertex of UI geometry: the same 60 bytes as the engine's vertex records, copied word for word.
    [StructLayout(LayoutKind.Sequential)]
    public struct UIVertex
    {
        public Vector3 position;
        public Vector3 normal;
        public Color32 color;
        public Vector2 uv0;
        public Vector2 uv1;
        public Vector4 tangent;

        private static readonly Color32 s_DefaultColor = new Color32(255, 255, 255, 255);
        private static readonly Vector4 s_DefaultTangent = new Vector4(1f, 0f, 0f, -1f);

        // What a new vertex of generated text starts as.
        public static UIVertex simpleVert
        {
            get
            {
                UIVertex v = new UIVertex();
                v.position = Vector3.zero;
                v.normal = Vector3.back;
                v.tangent = s_DefaultTangent;
                v.color = s_DefaultColor;
                v.uv0 = Vector2.zero;
                v.uv1 = Vector2.zero;
                return v;
            }
        }
    }
}
