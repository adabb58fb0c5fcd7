using ZarvoEngine;

// Plays the game's tones through audio sources one after the other, with a
// pause of silence between them, so the test can find each in the player's
// WAV output: the demo's chime first (it plays on awake), then a 2D tone at
// half volume, the same at pitch 2, then a 3D tone 10 m to the right of a
// listener and once more after the listener moved past it, and last the 2D
// tone looping while it reports what the source's output and spectrum show.
// Along the way it tries the calls scripts get wrong.
public class AudioSourceProbe : MonoBehaviour
{
    int step;
    double restMark = -1;
    double waitUntil;
    AudioSource flat;
    AudioSource placed;
    AudioListener listener;
    AudioSource dead;

    void Start()
    {
        AudioClip tone = (AudioClip)Resources.Load("audio/flat");
        // The demo changes its level early on: what the probe makes stays.
        GameObject flatObject = new GameObject("flat source");
        DontDestroyOnLoad(flatObject);
        flat = flatObject.AddComponent<AudioSource>();
        flat.playOnAwake = false;
        flat.clip = tone;
        flat.volume = 0.5f;

        // Placed before their components come, so nothing seems to move at the start.
        GameObject ear = new GameObject("ear");
        ear.transform.position = new Vector3(0, 50, 0);
        DontDestroyOnLoad(ear);
        listener = ear.AddComponent<AudioListener>();
        GameObject placedObject = new GameObject("placed source");
        placedObject.transform.position = new Vector3(10, 50, 0);
        DontDestroyOnLoad(placedObject);
        placed = placedObject.AddComponent<AudioSource>();
        placed.playOnAwake = false;
        placed.clip = (AudioClip)Resources.Load("audio/placed");
        placed.volume = 0.5f;
        placed.minDistance = 1;
        placed.rolloffMode = AudioRolloffMode.Logarithmic;

        // The calls scripts get wrong: none of them may stop the game.
        flat.pitch = float.NaN;
        Debug.Log("AudioSourceProbe pitch after NaN " + flat.pitch);
        flat.spread = 720;
        flat.panLevel = 2;
        Debug.Log("AudioSourceProbe spread " + flat.spread + " panLevel " + flat.panLevel);
        flat.spread = 0;
        flat.panLevel = 1;
        // Muted: a time that is not a number starts the source at once, and the
        // mixer may play a block of it before the next call stops it.
        flat.mute = true;
        flat.PlayOneShot(null);
        Debug.Log("AudioSourceProbe null one-shot playing " + flat.isPlaying);
        flat.PlayDelayed(float.NaN);
        flat.PlayScheduled(1e300);
        flat.Stop();
        flat.mute = false;
        dead = new GameObject("dead").AddComponent<AudioSource>();
        Destroy(dead);

        // A reverb zone's fields keep within their limits; the delays read back whole.
        // Far out of every listener's reach: near one, it would colour the chime
        // for as long as it lives (until this frame ends, however slow the frame).
        GameObject zoneObject = new GameObject("zone");
        zoneObject.transform.position = new Vector3(0, -10000, 0);
        AudioReverbZone zone = zoneObject.AddComponent<AudioReverbZone>();
        zone.reverbPreset = AudioReverbPreset.User;
        zone.room = 500;
        zone.decayTime = 50;
        zone.reflectionsDelay = 0.25f;
        zone.minDistance = 30;
        zone.maxDistance = 20;
        Debug.Log("AudioSourceProbe zone room " + zone.room + " decayTime " + zone.decayTime + " reflectionsDelay " +
                  zone.reflectionsDelay + " maxDistance " + zone.maxDistance + " preset " + zone.reverbPreset);
        Destroy(zone.gameObject);

        // Filters: an echo delay is a whole count of milliseconds; the chorus has no feedback.
        GameObject filtered = new GameObject("filtered");
        filtered.AddComponent<AudioSource>().playOnAwake = false;
        AudioEchoFilter echo = filtered.AddComponent<AudioEchoFilter>();
        echo.delay = 500.7f;
        AudioChorusFilter chorus = filtered.AddComponent<AudioChorusFilter>();
        chorus.feedback = 0.5f;
        AudioLowPassFilter lowPass = filtered.AddComponent<AudioLowPassFilter>();
        lowPass.cutoffFrequency = 1000;
        Debug.Log("AudioSourceProbe echo delay " + echo.delay + " chorus feedback " + chorus.feedback +
                  " cutoff " + lowPass.cutoffFrequency);
        AudioReverbFilter reverb = filtered.AddComponent<AudioReverbFilter>();
        reverb.reverbPreset = AudioReverbPreset.Cave;
        Debug.Log("AudioSourceProbe reverb filter decayTime " + reverb.decayTime + " roomRolloff " + reverb.roomRolloff);
        Destroy(filtered);
    }

    void Report(AudioSource source)
    {
        float[] output = source.GetOutputData(1024, 0);
        float peak = 0;
        int crossings = 0;
        for (int i = 1; i < output.Length; ++i)
        {
            peak = Mathf.Max(peak, Mathf.Abs(output[i]));
            if (output[i - 1] <= 0 && output[i] > 0)
                ++crossings;
        }
        float[] spectrum = source.GetSpectrumData(1024, 0, FFTWindow.BlackmanHarris);
        int loudest = 0;
        for (int i = 1; i < spectrum.Length; ++i)
            if (spectrum[i] > spectrum[loudest])
                loudest = i;
        Debug.Log("AudioSourceProbe output peak " + peak.ToString("F3") + " crossings " + crossings + " spectrum bin " +
                  loudest + " of " + spectrum.Length + " at " + AudioSettings.outputSampleRate);
    }

    // After a sound ended: the next step once a fifth of a second of silence has
    // been written (on the audio clock, so a slow frame cannot shorten it).
    bool Rested(AudioSource source)
    {
        if (source.isPlaying)
        {
            restMark = -1;
            return false;
        }
        if (restMark < 0)
            restMark = AudioSettings.dspTime;
        if (AudioSettings.dspTime < restMark + 0.2)
            return false;
        restMark = -1;
        return true;
    }

    void Update()
    {
        AudioSource chime = GetComponent<AudioSource>();
        switch (step)
        {
        case 0:
            Debug.Log("AudioSourceProbe minVolume " + dead.minVolume);
            step = 1;
            break;
        case 1:
            if (Rested(chime))
            {
                Debug.Log("AudioSourceProbe chime ended");
                flat.Play();
                step = 2;
            }
            break;
        case 2:
            if (Rested(flat))
            {
                flat.pitch = 2;
                flat.Play();
                step = 3;
            }
            break;
        case 3:
            if (Rested(flat))
            {
                placed.Play();
                step = 4;
            }
            break;
        case 4:
            if (Rested(placed))
            {
                // Past the source: it is now on the listener's left.
                listener.transform.position = new Vector3(20, 50, 0);
                step = 5;
            }
            break;
        case 5:
            // One frame for the listener to arrive, so the move is no approach.
            placed.Play();
            step = 6;
            break;
        case 6:
            if (Rested(placed))
            {
                flat.Play(44100);
                flat.Stop();
                flat.PlayDelayed(-1);
                Debug.Log("AudioSourceProbe PlayDelayed(-1) playing " + flat.isPlaying);
                flat.Stop();
                // Last, looping, so it still plays however slow the frames: the first read
                // starts the source's recording, the next shows what it played since.
                flat.pitch = 1;
                flat.loop = true;
                flat.Play();
                flat.GetOutputData(1024, 0);
                waitUntil = AudioSettings.dspTime + 0.1;
                step = 7;
            }
            break;
        case 7:
            if (AudioSettings.dspTime > waitUntil)
            {
                Report(flat);
                flat.Stop();
                Debug.Log("AudioSourceProbe done");
                Application.Quit();
                step = 8;
            }
            break;
        }
    }
}
