using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // One cache of downloaded asset bundles, as listed by the cache manager.
    [StructLayout(LayoutKind.Sequential)]
    public struct CacheIndex
    {
        public string name;
        public int bytesUsed;
        public int expires;
    }
}
