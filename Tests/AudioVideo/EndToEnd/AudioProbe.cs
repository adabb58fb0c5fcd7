using ZarvoEngine;

// Reads the game's two tones through the script API, restarts the audio system
// and reads them again, and watches DSP time run and stand through a
// listener pause; then quits.
public class AudioProbe : MonoBehaviour
{
    int step;
    double mark;
    float realMark;

    void Start()
    {
        Report("ogg", "before");
        Report("wav", "before");
        Debug.Log("AudioProbe outputSampleRate " + AudioSettings.outputSampleRate);
        int length, count;
        AudioSettings.GetDSPBufferSize(out length, out count);
        Debug.Log("AudioProbe buffer " + length + " x " + count);
        // A restart gives every clip its sound again: the decoded one from its file.
        AudioSettings.SetDSPBufferSize(16, 4);
        AudioSettings.GetDSPBufferSize(out length, out count);
        Debug.Log("AudioProbe buffer after 16: " + length + " x " + count);
        Report("ogg", "after");
        Report("wav", "after");
        mark = AudioSettings.dspTime;
    }

    void Report(string name, string when)
    {
        AudioClip clip = (AudioClip)Resources.Load("audio/" + name);
        float[] data = new float[clip.samples * clip.channels];
        clip.GetData(data, 0);
        int crossings = 0;
        float peak = 0;
        for (int i = 1; i < clip.samples; ++i)
        {
            float a = data[(i - 1) * clip.channels];
            float b = data[i * clip.channels];
            if (a <= 0 && b > 0)
                ++crossings;
            peak = Mathf.Max(peak, Mathf.Abs(b));
        }
        Debug.Log("AudioProbe " + name + " " + when + ": length " + clip.length.ToString("F3") + " samples " + clip.samples +
                  " channels " + clip.channels + " frequency " + clip.frequency + " crossings " + crossings + " peak " +
                  peak.ToString("F2"));
    }

    void Update()
    {
        switch (step)
        {
        case 0:
            // DSP time runs with the output.
            if (AudioSettings.dspTime > mark + 0.05)
            {
                Debug.Log("AudioProbe dspTime advances");
                AudioListener.pause = true;
                mark = AudioSettings.dspTime;
                realMark = Time.realtimeSinceStartup;
                step = 1;
            }
            break;
        case 1:
            if (Time.realtimeSinceStartup > realMark + 0.2f)
            {
                Debug.Log("AudioProbe dspTime paused " + (AudioSettings.dspTime == mark ? "stands" : "moves") +
                          " pause " + AudioListener.pause);
                AudioListener.pause = false;
                mark = AudioSettings.dspTime;
                step = 2;
            }
            break;
        case 2:
            if (AudioSettings.dspTime > mark + 0.05)
            {
                Debug.Log("AudioProbe dspTime runs again");
                step = 3;
                Application.Quit();
            }
            break;
        }
    }
}
