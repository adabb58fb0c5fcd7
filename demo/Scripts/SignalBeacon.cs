using ZarvoEngine;

// The hangar's signal beacon bobs and turns on its looping clip (an Animation
// that plays automatically); the clip's event at the top of each bob calls Blink.
public class SignalBeacon : MonoBehaviour
{
    int blinks;

    void Blink(string colour)
    {
        blinks++;
        // The first few are enough to show the clip runs; the pile's fast
        // settling would otherwise fill the log.
        if (blinks <= 3)
            Debug.Log("Signal beacon blinks " + colour + " (" + blinks + ") at the top of its bob, clip time " +
                      GetComponent<Animation>()["Signal Beacon Bob"].time.ToString("F2"));
    }
}
