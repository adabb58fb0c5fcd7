namespace ZarvoEngine
{
    // A node of the scene: a name, a layer, a tag and a list of components.
    public sealed class GameObject : Object
    {
        // Made only by the engine.
        private GameObject()
        {
        }
    }
}
