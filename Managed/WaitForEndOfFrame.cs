namespace ZarvoEngine
{
    // Resumes the coroutine at the end of the frame, after everything was rendered.
    public sealed class WaitForEndOfFrame : YieldInstruction
    {
    }
}
