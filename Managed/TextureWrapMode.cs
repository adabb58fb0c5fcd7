namespace ZarvoEngine
{
    // What a texture shows outside its 0 to 1 coordinates.
    public enum TextureWrapMode
    {
        Repeat = 0,
        Clamp = 1,
    }
}
