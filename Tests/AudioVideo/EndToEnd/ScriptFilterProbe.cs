using ZarvoEngine;

// Sits beside the demo's chime source as a script filter that silences the
// right channel. Once the chime of the level's start has ended (and a fifth of
// a second of silence followed), it plays the chime again through the filter,
// then once more with the filter throwing (the sound must pass as it came),
// and quits after it.
public class ScriptFilterProbe : MonoBehaviour
{
    int step;
    double restMark = -1;
    volatile bool throwing;

    void OnAudioFilterRead(float[] data, int channels)
    {
        for (int i = 1; i < data.Length; i += channels)
            data[i] = 0;
        if (throwing)
            throw new System.InvalidOperationException("ScriptFilterProbe fault");
    }

    bool Rested(AudioSource source)
    {
        if (source.isPlaying)
        {
            restMark = -1;
            return false;
        }
        if (restMark < 0)
            restMark = AudioSettings.dspTime;
        return AudioSettings.dspTime >= restMark + 0.2;
    }

    void Update()
    {
        AudioSource chime = GetComponent<AudioSource>();
        if (step == 0 && Rested(chime))
        {
            restMark = -1;
            chime.Play();
            step = 1;
        }
        else if (step == 1 && Rested(chime))
        {
            restMark = -1;
            throwing = true;
            chime.Play();
            step = 2;
        }
        else if (step == 2 && Rested(chime))
        {
            Debug.Log("ScriptFilterProbe done");
            Application.Quit();
            step = 3;
        }
    }
}
