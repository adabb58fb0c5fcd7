using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // How far one vertex of a SkinnedCloth may stray from its skinned position:
    // within maxDistance of the point moved maxDistanceBias x maxDistance along
    // its normal (0 pins it), and outside the sphere of collisionSphereRadius
    // centred collisionSphereDistance behind it.
    [StructLayout(LayoutKind.Sequential)]
    public struct ClothSkinningCoefficient
    {
        public float maxDistance;
        public float maxDistanceBias;
        public float collisionSphereRadius;
        public float collisionSphereDistance;
    }
}
