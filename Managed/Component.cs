namespace ZarvoEngine
{
    // A part of a game object.
    public class Component : Object
    {
    }
}
