namespace ZarvoEngine
{
    // A set of GUI styles that OnGUI code draws with.
    public sealed class GUISkin : ScriptableObject
    {
    }
}
