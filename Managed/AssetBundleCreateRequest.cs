using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // An asset bundle being made from memory; its own calls come with the asset bundles' bindings.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class AssetBundleCreateRequest : AsyncOperation
    {
        internal AssetBundleCreateRequest()
        {
        }
    }
}
