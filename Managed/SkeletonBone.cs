using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A bone of a model's skeleton in its rest pose, for building an avatar.
    [StructLayout(LayoutKind.Sequential)]
    public struct SkeletonBone
    {
        public string name;
        public Vector3 position;
        public Quaternion rotation;
        public Vector3 scale;
        // Non-zero when the bone's transform differs from the model's own.
        public int transformModified;
    }
}
