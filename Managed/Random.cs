using System.Runtime.CompilerServices;

namespace ZarvoEngine
{
    // The scripts' one random generator: the same seed gives the same sequence.
    public sealed class Random
    {
        public static extern int seed
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }

        // min and max both reachable.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern float Range(float min, float max);

        // min reachable, max not (unless both are equal).
        public static int Range(int min, int max) { return RandomRangeInt(min, max); }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int RandomRangeInt(int min, int max);

        public static extern float value
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        public static Vector3 insideUnitSphere
        {
            get { Vector3 result; INTERNAL_get_insideUnitSphere(out result); return result; }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void INTERNAL_get_insideUnitSphere(out Vector3 value);

        public static Vector2 insideUnitCircle
        {
            get { Vector2 result; GetRandomUnitCircle(out result); return result; }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void GetRandomUnitCircle(out Vector2 value);

        public static Vector3 onUnitSphere
        {
            get { Vector3 result; INTERNAL_get_onUnitSphere(out result); return result; }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void INTERNAL_get_onUnitSphere(out Vector3 value);

        public static Quaternion rotation
        {
            get { Quaternion result; INTERNAL_get_rotation(out result); return result; }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void INTERNAL_get_rotation(out Quaternion value);

        public static Quaternion rotationUniform
        {
            get { Quaternion result; INTERNAL_get_rotationUniform(out result); return result; }
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void INTERNAL_get_rotationUniform(out Quaternion value);
    }
}
