using System.Runtime.CompilerServices;

namespace ZarvoEngine
{
    // A component that can be enabled and disabled.
    public class Behaviour : Component
    {
        // Enabled behaviours are updated; disabled ones are not.
        public extern bool enabled
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }

        // Enabled, on a game object that is active in the hierarchy: it gets its updates.
        public extern bool isActiveAndEnabled
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }
    }
}
