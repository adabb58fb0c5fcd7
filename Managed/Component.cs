using System.Runtime.CompilerServices;

namespace ZarvoEngine
{
    // A part of a game object.
    public class Component : Object
    {
        // The Transform of the game object this component is attached to.
        public extern Transform transform
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // The game object this component is attached to.
        public extern GameObject gameObject
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }
    }
}
