using ZarvoEngine;

namespace BenchScripts
{
    // Quaternion.Slerp, Vector3.RotateTowards and Mathf.PerlinNoise called
    // count times each from a script, over the inputs the native loop of the
    // benchmark walks too; the sums keep the calls from being dropped.
    public static class MathCalls
    {
        const int InputCount = 256;
        static Quaternion[] froms = new Quaternion[InputCount];
        static Quaternion[] tos = new Quaternion[InputCount];
        static Vector3[] currents = new Vector3[InputCount];
        static Vector3[] targets = new Vector3[InputCount];
        static float[] ts = new float[InputCount];

        // The benchmark fills the same values into its own arrays: element i of
        // each is a function of i alone.
        public static void Prepare()
        {
            for (int i = 0; i < InputCount; ++i)
            {
                float a = i * 0.37f, b = i * 0.11f + 1f;
                froms[i] = Quaternion.AngleAxis(a * 40f, new Vector3(1f, a, 0.5f));
                tos[i] = Quaternion.AngleAxis(b * 55f, new Vector3(0.3f, 1f, b));
                currents[i] = new Vector3(1f + a, 0.5f, -a);
                targets[i] = new Vector3(-b, 2f, b * 0.5f);
                ts[i] = (i % 17) / 16f;
            }
        }

        public static float Slerps(int count)
        {
            float sum = 0f;
            for (int i = 0; i < count; ++i)
            {
                int k = i & (InputCount - 1);
                sum += Quaternion.Slerp(froms[k], tos[k], ts[k]).w;
            }
            return sum;
        }

        public static float RotateTowards(int count)
        {
            float sum = 0f;
            for (int i = 0; i < count; ++i)
            {
                int k = i & (InputCount - 1);
                sum += Vector3.RotateTowards(currents[k], targets[k], ts[k], 0.25f).x;
            }
            return sum;
        }

        public static float PerlinNoise(int count)
        {
            float sum = 0f;
            for (int i = 0; i < count; ++i)
            {
                int k = i & (InputCount - 1);
                sum += Mathf.PerlinNoise(currents[k].x + i * 0.001f, targets[k].z);
            }
            return sum;
        }
    }
}
