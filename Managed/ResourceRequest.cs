using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A load of an asset from the game's resources; its own calls come with the resources' bindings.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class ResourceRequest : AsyncOperation
    {
        internal ResourceRequest()
        {
        }
    }
}
