using ZarvoEngine;

// The hangar's beacon bobs and turns on its looping clip (an Animation that
// plays automatically); the clip's event at the top of each bob calls Blink.
public class Beacon : MonoBehaviour
{
    int blinks;

    void Blink(string colour)
    {
        blinks++;
        // The first few are enough to show the clip runs; the pile's fast
        // settling would otherwise fill the log.
        if (blinks <= 3)
            Debug.Log("Beacon blinks " + colour + " (" + blinks + ") at the top of its bob, clip time " +
                      GetComponent<Animation>()["Beacon Bob"].time.ToString("F2"));
    }
}
