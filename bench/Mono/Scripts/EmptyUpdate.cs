using ZarvoEngine;

namespace BenchScripts
{
    // A script whose Update does nothing: what remains is the engine's cost of calling it.
    public class EmptyUpdate : MonoBehaviour
    {
        void Update()
        {
        }
    }
}
