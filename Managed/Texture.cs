namespace ZarvoEngine
{
    // The base of every texture asset.
    public class Texture : Object
    {
    }
}
