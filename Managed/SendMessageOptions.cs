namespace ZarvoEngine
{
    // Whether a message that finds no receiver is an error.
    public enum SendMessageOptions
    {
        RequireReceiver = 0,
        DontRequireReceiver = 1,
    }
}
