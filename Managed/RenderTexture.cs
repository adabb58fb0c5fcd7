namespace ZarvoEngine
{
    // A texture that cameras render into.
    public sealed class RenderTexture : Texture
    {
    }
}
