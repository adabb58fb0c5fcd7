using System.Collections;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // What a collision message tells the receiving side: the velocity of the
    // two relative to each other, the other side's body and collider, and the
    // contact points. The engine fills the fields in this order.
    [StructLayout(LayoutKind.Sequential)]
    public class Collision : IEnumerable
    {
        internal Vector3 m_RelativeVelocity;
        internal Rigidbody m_Rigidbody;
        internal Collider m_Collider;
        internal ContactPoint[] m_Contacts;

        public Vector3 relativeVelocity { get { return m_RelativeVelocity; } }
        public Rigidbody rigidbody { get { return m_Rigidbody; } }
        public Collider collider { get { return m_Collider; } }
        public Transform transform { get { return m_Rigidbody != null ? m_Rigidbody.transform : m_Collider.transform; } }
        public GameObject gameObject { get { return m_Rigidbody != null ? m_Rigidbody.gameObject : m_Collider.gameObject; } }
        public ContactPoint[] contacts { get { return m_Contacts; } }

        public virtual IEnumerator GetEnumerator()
        {
            return contacts.GetEnumerator();
        }
    }

    // One contact point of a collision. The normal points toward the
    // receiving side; thisCollider is the receiver's own collider.
    [StructLayout(LayoutKind.Sequential)]
    public struct ContactPoint
    {
        internal Vector3 m_Point;
        internal Vector3 m_Normal;
        internal Collider m_ThisCollider;
        internal Collider m_OtherCollider;

        public Vector3 point { get { return m_Point; } }
        public Vector3 normal { get { return m_Normal; } }
        public Collider thisCollider { get { return m_ThisCollider; } }
        public Collider otherCollider { get { return m_OtherCollider; } }
    }
}
