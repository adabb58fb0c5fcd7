using System;

namespace ZarvoEngine
{
    // A font asset. The engine calls InvokeTextureRebuilt_Internal on a font's wrapper after its
    // glyph texture was rebuilt, so that text laid out from the old texture gets laid out again.
    public sealed class Font : Object
    {
        public delegate void FontTextureRebuildCallback();

        // Every font whose texture was rebuilt.
        public static event Action<Font> textureRebuilt;

        private event FontTextureRebuildCallback m_FontTextureRebuildCallback;

        // This font's texture was rebuilt.
        public FontTextureRebuildCallback textureRebuildCallback
        {
            get { return m_FontTextureRebuildCallback; }
            set { m_FontTextureRebuildCallback = value; }
        }

        private void InvokeTextureRebuilt_Internal()
        {
            Action<Font> handler = textureRebuilt;
            if (handler != null)
                handler(this);
            FontTextureRebuildCallback callback = m_FontTextureRebuildCallback;
            if (callback != null)
                callback();
        }
    }
}
