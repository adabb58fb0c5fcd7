using System;
using System.Reflection;

namespace ZarvoEngine
{
    // Runs a frame pass's script calls (Update, FixedUpdate, LateUpdate) in one
    // trip into managed code: each trip from the engine costs several times an
    // empty Update, so the engine hands over the behaviours due in a row and
    // comes back only when its lists change or a call throws.
    internal static class BehaviourPass
    {
        // Calls calls[0..count) in order and returns how many it made. The
        // engine bumps *changes whenever a behaviour leaves or joins a list
        // (disabled, destroyed, deactivated, enabled); the loop then stops, so
        // the engine decides again about the ones left. A call that throws ends
        // the loop too, with the exception handed back for the engine to log
        // against that behaviour before it goes on with the next.
        internal static unsafe int Run(Action[] calls, int count, IntPtr changes, out Exception thrown)
        {
            int* counter = (int*)changes;
            int seen = *counter;
            thrown = null;
            int i = 0;
            // One protected region around the loop, not one per call: a
            // throw ends the run anyway.
            try
            {
                for (; i < count; ++i)
                {
                    if (*counter != seen)
                        return i;
                    calls[i]();
                }
            }
            catch (Exception e)
            {
                thrown = e;
                return i + 1;
            }
            return count;
        }

        // The behaviour's method bound to it, or null when the method does not
        // fit a call without arguments or result.
        internal static Action Bind(object behaviour, MethodInfo method)
        {
            if (method == null || method.ReturnType != typeof(void) || method.GetParameters().Length != 0)
                return null;
            return (Action)Delegate.CreateDelegate(typeof(Action), behaviour, method, false);
        }
    }
}
