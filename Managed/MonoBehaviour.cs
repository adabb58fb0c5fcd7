using System.Runtime.CompilerServices;

namespace ZarvoEngine
{
    // The base of every script component. A script component gets its engine
    // object when it is added to a game object or loaded, never from "new".
    public class MonoBehaviour : Behaviour
    {
        // Calls the method of that name after time seconds.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern void Invoke(string methodName, float time);

        // Calls the method of that name after time seconds, then every repeatRate seconds.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern void InvokeRepeating(string methodName, float time, float repeatRate);

        // Cancels every invoke of this behaviour.
        public void CancelInvoke()
        {
            Internal_CancelInvokeAll();
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern void CancelInvoke(string methodName);

        public bool IsInvoking()
        {
            return Internal_IsInvokingAll();
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern bool IsInvoking(string methodName);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void Internal_CancelInvokeAll();

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern bool Internal_IsInvokingAll();
    }
}
