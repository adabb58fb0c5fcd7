using ZarvoEngine;

namespace BenchScripts
{
    // A script audio filter that halves every sample of the block.
    public class GainFilter : MonoBehaviour
    {
        void OnAudioFilterRead(float[] data, int channels)
        {
            for (int i = 0; i < data.Length; ++i)
                data[i] *= 0.5f;
        }
    }
}
