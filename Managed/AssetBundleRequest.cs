using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A load of an asset from an asset bundle; its own calls come with the asset bundles' bindings.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class AssetBundleRequest : AsyncOperation
    {
        internal AssetBundleRequest()
        {
        }
    }
}
