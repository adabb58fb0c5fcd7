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
    }
}
