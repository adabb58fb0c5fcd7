using System.Runtime.CompilerServices;
using ZarvoEngine;

namespace BenchScripts
{
    // A script whose Update does nothing: what remains is the engine's cost of
    // calling it. The engine calls a script's method directly, and the runtime
    // would inline a body this small into the call and make no call at all;
    // the peers' virtual calls and delegates cannot be, so it is kept a call.
    public class EmptyUpdate : MonoBehaviour
    {
        [MethodImpl(MethodImplOptions.NoInlining)]
        void Update()
        {
        }
    }
}
