using ZarvoEngine;

namespace MonoTests
{
    // Fields that animation curves drive by hash.
    public class AnimatedFields : MonoBehaviour
    {
        public float speed = 1.5f;
        public bool flag;
        public Transform follow;
        public float[] samples = new float[2];
    }
}
