using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A curve through keys, evaluated with cubic Hermite segments. m_Ptr is the engine's curve
    // record; it stays null until the animation curve bindings create one, and until then the
    // keys live in this object.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class AnimationCurve
    {
        internal IntPtr m_Ptr;
        private Keyframe[] m_Keys;

        public AnimationCurve(params Keyframe[] keys)
        {
            SetKeys(keys);
        }

        public AnimationCurve()
        {
            m_Keys = new Keyframe[0];
        }

        public Keyframe[] keys
        {
            get { return (Keyframe[])m_Keys.Clone(); }
            set { SetKeys(value); }
        }

        public int length { get { return m_Keys.Length; } }

        public Keyframe this[int index] { get { return m_Keys[index]; } }

        // Keys stay sorted by time, so that evaluation can search them.
        private void SetKeys(Keyframe[] keys)
        {
            m_Keys = keys != null ? (Keyframe[])keys.Clone() : new Keyframe[0];
            Array.Sort(m_Keys, (a, b) => a.time.CompareTo(b.time));
        }

        // Index of the new key, or -1 when a key already lies at that time.
        public int AddKey(Keyframe key)
        {
            int index = 0;
            while (index < m_Keys.Length && m_Keys[index].time < key.time)
                ++index;
            if (index < m_Keys.Length && m_Keys[index].time == key.time)
                return -1;
            Keyframe[] keys = new Keyframe[m_Keys.Length + 1];
            Array.Copy(m_Keys, 0, keys, 0, index);
            keys[index] = key;
            Array.Copy(m_Keys, index, keys, index + 1, m_Keys.Length - index);
            m_Keys = keys;
            return index;
        }

        public int AddKey(float time, float value) { return AddKey(new Keyframe(time, value)); }

        public void RemoveKey(int index)
        {
            if (index < 0 || index >= m_Keys.Length)
                throw new ArgumentOutOfRangeException("index");
            Keyframe[] keys = new Keyframe[m_Keys.Length - 1];
            Array.Copy(m_Keys, 0, keys, 0, index);
            Array.Copy(m_Keys, index + 1, keys, index, m_Keys.Length - index - 1);
            m_Keys = keys;
        }

        // The curve's value at time; before the first key and after the last the end values hold.
        public float Evaluate(float time)
        {
            int count = m_Keys.Length;
            if (count == 0)
                return 0f;
            if (time <= m_Keys[0].time)
                return m_Keys[0].value;
            if (time >= m_Keys[count - 1].time)
                return m_Keys[count - 1].value;
            int right = 1;
            while (m_Keys[right].time < time)
                ++right;
            Keyframe lhs = m_Keys[right - 1];
            Keyframe rhs = m_Keys[right];
            float dx = rhs.time - lhs.time;
            float t = (time - lhs.time) / dx;
            float t2 = t * t;
            float t3 = t2 * t;
            float h00 = 2f * t3 - 3f * t2 + 1f;
            float h10 = t3 - 2f * t2 + t;
            float h01 = -2f * t3 + 3f * t2;
            float h11 = t3 - t2;
            return h00 * lhs.value + h10 * dx * lhs.outTangent + h01 * rhs.value + h11 * dx * rhs.inTangent;
        }

        public static AnimationCurve Linear(float timeStart, float valueStart, float timeEnd, float valueEnd)
        {
            float tangent = (valueEnd - valueStart) / (timeEnd - timeStart);
            return new AnimationCurve(new Keyframe(timeStart, valueStart, 0f, tangent),
                                      new Keyframe(timeEnd, valueEnd, tangent, 0f));
        }

        public static AnimationCurve EaseInOut(float timeStart, float valueStart, float timeEnd, float valueEnd)
        {
            return new AnimationCurve(new Keyframe(timeStart, valueStart, 0f, 0f), new Keyframe(timeEnd, valueEnd, 0f, 0f));
        }
    }
}
