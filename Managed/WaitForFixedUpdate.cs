namespace ZarvoEngine
{
    // Resumes the coroutine after the scripts' FixedUpdate of the next fixed step.
    public sealed class WaitForFixedUpdate : YieldInstruction
    {
    }
}
