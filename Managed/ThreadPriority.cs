namespace ZarvoEngine
{
    // Priorities of the engine's worker threads, numbered as the engine numbers them.
    public enum ThreadPriority
    {
        Low = 0,
        BelowNormal = 1,
        Normal = 2,
        High = 4
    }
}
