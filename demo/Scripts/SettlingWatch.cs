using ZarvoEngine;

// What the hangar's crate pile and the cargo hold share: while a level's
// bodies fall and settle, each frame runs one second of game time
// (Time.captureFramerate; the physics steps of a frame stop at the time
// manager's largest step) until every body sleeps or MaximumFrames have run;
// then frames run at their own pace again and the watch tells where the
// bodies came to rest.
public abstract class SettlingWatch : MonoBehaviour
{
    int frames;

    // True once every body sleeps or the frames are up.
    public bool Resting { get; private set; }

    protected abstract int MaximumFrames { get; }
    protected abstract bool EveryBodySleeps();
    protected abstract void LogRest();
    // Each frame while the bodies settle, from 1.
    protected virtual void OnSettlingFrame(int frame) {}

    // From Start: after the level load, which starts the clocks afresh.
    protected void BeginSettling()
    {
        Time.captureFramerate = 1;
    }

    void Update()
    {
        if (Resting)
            return;
        frames++;
        OnSettlingFrame(frames);
        if (!EveryBodySleeps() && frames < MaximumFrames)
            return;
        Resting = true;
        Time.captureFramerate = 0;
        LogRest();
    }

    protected void EndSettling()
    {
        Time.captureFramerate = 0;
    }
}
