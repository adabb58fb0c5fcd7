namespace ZarvoEngine
{
    // A colour or depth buffer of a render texture, or of the screen: the
    // texture's instance ID (0 for the screen) and the device surface.
    public struct RenderBuffer
    {
        internal int m_RenderTextureInstanceID;
        internal System.IntPtr m_BufferPtr;
    }
}
