using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A background load of an asset of a bundle; the asset is there once it is done.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class AssetBundleRequest : AsyncOperation
    {
        internal AssetBundle m_AssetBundle;
        internal string m_Path;
        internal Type m_Type;

        internal AssetBundleRequest()
        {
        }

        public Object asset
        {
            get { return m_AssetBundle.Load(m_Path, m_Type); }
        }
    }
}
