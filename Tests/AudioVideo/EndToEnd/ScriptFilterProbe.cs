using ZarvoEngine;

// Sits beside the demo's chime source as a script filter that silences the
// right channel. Once the chime of the level's start has ended (and a fifth of
// a second of silence followed), it plays the chime again through the filter,
// then once more with the filter throwing (the sound must pass as it came),
// then a clip the script makes, whose reader generates a second of 330 Hz,
// on a source of its own. Then, on sources of their own: a 5 kHz clip plain
// and with a low-pass added from script; a level clip (stereo, decoded whole)
// through two script filters, then with the first disabled; a source without
// a clip playing its script filter until that filter is destroyed; and one
// without a clip whose only filter is built in, which must stay silent. It
// quits after that.
public class ScriptFilterProbe : MonoBehaviour
{
    int step;
    double restMark = -1;
    double started;
    volatile bool throwing;
    AudioSource generated, high, level, hum, builtinOnly;
    int phase, highPhase;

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

    void GenerateHigh(float[] data)
    {
        for (int i = 0; i < data.Length; ++i, ++highPhase)
            data[i] = 0.5f * Mathf.Sin(2 * Mathf.PI * 5000 * highPhase / 44100f);
    }

    void RestartHigh(int position)
    {
        highPhase = position;
    }

    static void GenerateLevel(float[] data)
    {
        for (int i = 0; i < data.Length; ++i)
            data[i] = 0.4f;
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

    // A source's filters keep running after its clip ends (an adding filter
    // keeps adding to silence) until the source is stopped.
    static bool Ended(AudioSource source)
    {
        if (source.isPlaying)
            return false;
        source.Stop();
        return true;
    }

    static AudioSource NewSource(string name)
    {
        GameObject holder = new GameObject(name);
        DontDestroyOnLoad(holder);
        AudioSource source = holder.AddComponent<AudioSource>();
        source.playOnAwake = false;
        return source;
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
            generated = NewSource("generated");
            generated.clip = AudioClip.Create("generated", 44100, 1, 44100, false, true, Generate, Restart);
            Debug.Log("ScriptFilterProbe clip samples " + generated.clip.samples + " channels " + generated.clip.channels +
                      " frequency " + generated.clip.frequency);
            generated.Play();
            step = 3;
        }
        else if (step == 3 && Rested(generated))
        {
            restMark = -1;
            high = NewSource("high");
            high.clip = AudioClip.Create("high", 22050, 1, 44100, false, true, GenerateHigh, RestartHigh);
            high.Play();
            step = 4;
        }
        else if (step == 4 && Rested(high))
        {
            restMark = -1;
            AudioLowPassFilter lowPass = high.gameObject.AddComponent<AudioLowPassFilter>();
            lowPass.cutoffFrequency = 1000;
            high.Play();
            step = 5;
        }
        else if (step == 5 && Rested(high))
        {
            restMark = -1;
            level = NewSource("level");
            level.gameObject.AddComponent<Halve>();
            level.gameObject.AddComponent<AddQuarter>();
            // Stereo and decoded whole: the kit asks its reader for more at once than
            // the script buffer holds.
            level.clip = AudioClip.Create("level", 22050, 2, 44100, false, false, GenerateLevel);
            level.Play();
            step = 6;
        }
        else if (step == 6 && Ended(level) && Rested(level))
        {
            restMark = -1;
            level.GetComponent<Halve>().enabled = false;
            level.Play();
            step = 7;
        }
        else if (step == 7 && Ended(level) && Rested(level))
        {
            restMark = -1;
            builtinOnly = NewSource("builtinOnly");
            builtinOnly.gameObject.AddComponent<AudioLowPassFilter>();
            builtinOnly.Play();
            Debug.Log("ScriptFilterProbe builtin only playing " + builtinOnly.isPlaying);
            hum = NewSource("hum");
            hum.gameObject.AddComponent<Hum>();
            hum.panLevel = 0;
            hum.Play();
            started = AudioSettings.dspTime;
            Debug.Log("ScriptFilterProbe hum playing " + hum.isPlaying);
            step = 8;
        }
        else if (step == 8 && AudioSettings.dspTime >= started + 0.5)
        {
            Destroy(hum.GetComponent<Hum>());
            step = 9;
        }
        else if (step == 9)
        {
            Debug.Log("ScriptFilterProbe hum after its filter went playing " + hum.isPlaying);
            step = 10;
        }
        else if (step == 10 && Rested(hum))
        {
            Debug.Log("ScriptFilterProbe done");
            Application.Quit();
            step = 11;
        }
    }
}

public class Halve : MonoBehaviour
{
    void OnAudioFilterRead(float[] data, int channels)
    {
        for (int i = 0; i < data.Length; ++i)
            data[i] *= 0.5f;
    }
}

public class AddQuarter : MonoBehaviour
{
    void OnAudioFilterRead(float[] data, int channels)
    {
        for (int i = 0; i < data.Length; ++i)
            data[i] += 0.25f;
    }
}

// The whole sound of a source without a clip: 550 Hz at 0.3 on every channel.
public class Hum : MonoBehaviour
{
    int frame;

    void OnAudioFilterRead(float[] data, int channels)
    {
        for (int i = 0; i < data.Length; i += channels, ++frame)
            for (int c = 0; c < channels; ++c)
                data[i + c] = 0.3f * Mathf.Sin(2 * Mathf.PI * 550 * frame / 44100f);
    }
}
