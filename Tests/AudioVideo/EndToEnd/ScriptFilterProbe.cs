using ZarvoEngine;

// Sits beside the demo's chime source as a script filter that silences the
// right channel. Once the chime of the level's start has ended (and a fifth of
// a second of silence followed), it plays the chime again through the filter,
// then once more with the filter throwing (the sound must pass as it came),
// then a clip the script makes, whose reader generates a second of 330 Hz,
// on a source of its own, and quits after it.
public class ScriptFilterProbe : MonoBehaviour
{
    int step;
    double restMark = -1;
    volatile bool throwing;
    AudioSource generated;
    int phase;

    // On the kit's stream thread: 330 Hz at half level, one sample after the other.
    void Generate(float[] data)
    {
        for (int i = 0; i < data.Length; ++i, ++phase)
            data[i] = 0.5f * Mathf.Sin(2 * Mathf.PI * 330 * phase / 44100f);
    }

    void Restart(int position)
    {
        phase = position;
    }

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
            restMark = -1;
            GameObject holder = new GameObject("generated");
            DontDestroyOnLoad(holder);
            generated = holder.AddComponent<AudioSource>();
            generated.playOnAwake = false;
            generated.clip = AudioClip.Create("generated", 44100, 1, 44100, false, true, Generate, Restart);
            Debug.Log("ScriptFilterProbe clip samples " + generated.clip.samples + " channels " + generated.clip.channels +
                      " frequency " + generated.clip.frequency);
            generated.Play();
            step = 3;
        }
        else if (step == 3 && Rested(generated))
        {
            Debug.Log("ScriptFilterProbe done");
            Application.Quit();
            step = 4;
        }
    }
}
