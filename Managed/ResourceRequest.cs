using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A background load of the game's resources under a path; asset is what
    // Resources.Load finds there, in memory once the request is done.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class ResourceRequest : AsyncOperation
    {
        internal string m_Path;
        internal Type m_Type;

        internal ResourceRequest()
        {
        }

        public Object asset
        {
            get { return Resources.Load(m_Path, m_Type); }
        }
    }
}
