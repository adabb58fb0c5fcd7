using ZarvoEngine;

namespace BenchScripts
{
    // A script component of twenty serialized fields, for the script-field read benchmark.
    public class TwentyFields : MonoBehaviour
    {
        public int i0, i1, i2, i3, i4, i5, i6, i7, i8, i9;
        public float f0, f1, f2, f3, f4, f5, f6, f7, f8, f9;
    }
}

namespace BenchScripts
{
    // Large array and list fields, for the script array read benchmark.
    public class LargeArrays : MonoBehaviour
    {
        public float[] samples = new float[0];
        public System.Collections.Generic.List<Vector3> points = new System.Collections.Generic.List<Vector3>();
    }
}
