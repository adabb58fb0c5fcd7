namespace ZarvoEngine
{
    // The kinds of log entries, numbered as the engine numbers them.
    public enum LogType
    {
        Error = 0,
        Assert = 1,
        Warning = 2,
        Log = 3,
        Exception = 4
    }
}
