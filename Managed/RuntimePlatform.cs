namespace ZarvoEngine
{
    // The platform a game runs on, as Application.platform reports it. Only
    // the values this player can report are named.
    public enum RuntimePlatform
    {
        WindowsPlayer = 2
    }
}
