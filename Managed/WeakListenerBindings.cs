using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // How an event's listeners are called: the engine invokes each method of
    // the array that the handle holds on the target, in array order, with the
    // same arguments. A listener that throws is logged and the rest still run.
    internal sealed class WeakListenerBindings
    {
        // methods: a handle of an array of RuntimeMethodHandle.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void InvokeCallbacks(object inst, GCHandle methods, object[] parameters);
    }
}
