namespace ZarvoEngine
{
    // How a texture is filtered when sampled.
    public enum FilterMode
    {
        Point = 0,
        Bilinear = 1,
        Trilinear = 2,
    }
}
