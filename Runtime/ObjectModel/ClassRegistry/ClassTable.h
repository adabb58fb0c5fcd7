#pragma once
// The table of every engine class: class ID, name, base class ID and whether
// the class is abstract. Class IDs are part of the serialized format (an asset
// file names each object's class by its ID), so an entry never changes.
//
// This is the one place that lists the classes. Every class registers from it
// at engine initialisation, whether or not its own code is linked: the
// registry is the engine-wide vocabulary of class names and derivation. A
// class's own .cpp file adds its factory, size and phase callbacks with
// IMPLEMENT_CLASS (ClassRegistration.h); a class without one is registered but
// cannot be created.
//
//   ClassID(Transform)                        // 4, a compile-time constant
//   ClassTableFind(4)->name                   // "Transform" (null for IDs not in the table)
//
// ZARVO_CLASS_TABLE(CLASS) calls CLASS(classID, name, baseClassID, abstract)
// for every class in ascending class-ID order; base -1 means none.

#define ZARVO_CLASS_TABLE(CLASS) \
    CLASS(  0, Object, -1, true) \
    CLASS(  1, GameObject, 18, false) \
    CLASS(  2, Component, 18, false) \
    CLASS(  3, LevelGameManager, 9, true) \
    CLASS(  4, Transform, 2, false) \
    CLASS(  5, TimeManager, 6, false) \
    CLASS(  6, GlobalGameManager, 9, true) \
    CLASS(  8, Behaviour, 2, true) \
    CLASS(  9, GameManager, 0, true) \
    CLASS( 11, AudioManager, 6, false) \
    CLASS( 12, ParticleAnimator, 2, false) \
    CLASS( 13, InputManager, 6, false) \
    CLASS( 15, EllipsoidParticleEmitter, 88, false) \
    CLASS( 17, Pipeline, 2, false) \
    CLASS( 18, EditorExtension, 0, false) \
    CLASS( 19, Physics2DSettings, 6, false) \
    CLASS( 20, Camera, 8, false) \
    CLASS( 21, Material, 130, false) \
    CLASS( 23, MeshRenderer, 25, false) \
    CLASS( 25, Renderer, 2, true) \
    CLASS( 26, ParticleRenderer, 25, false) \
    CLASS( 27, Texture, 130, true) \
    CLASS( 28, Texture2D, 27, false) \
    CLASS( 29, SceneSettings, 3, false) \
    CLASS( 30, GraphicsSettings, 6, false) \
    CLASS( 33, MeshFilter, 2, false) \
    CLASS( 41, OcclusionPortal, 2, false) \
    CLASS( 43, Mesh, 130, false) \
    CLASS( 45, Skybox, 8, false) \
    CLASS( 47, QualitySettings, 6, false) \
    CLASS( 48, Shader, 49, false) \
    CLASS( 49, TextAsset, 130, false) \
    CLASS( 50, Rigidbody2D, 2, false) \
    CLASS( 53, Collider2D, 8, true) \
    CLASS( 54, Rigidbody, 2, false) \
    CLASS( 55, PhysicsManager, 6, false) \
    CLASS( 56, Collider, 2, true) \
    CLASS( 57, Joint, 2, true) \
    CLASS( 58, CircleCollider2D, 53, false) \
    CLASS( 59, HingeJoint, 57, false) \
    CLASS( 60, PolygonCollider2D, 69, false) \
    CLASS( 61, BoxCollider2D, 53, false) \
    CLASS( 62, PhysicsMaterial2D, 130, false) \
    CLASS( 64, MeshCollider, 56, false) \
    CLASS( 65, BoxCollider, 56, false) \
    CLASS( 68, EdgeCollider2D, 53, false) \
    CLASS( 69, PolygonColliderBase2D, 53, true) \
    CLASS( 72, ComputeShader, 130, false) \
    CLASS( 74, AnimationClip, 207, false) \
    CLASS( 75, ConstantForce, 8, false) \
    CLASS( 76, WorldParticleCollider, 2, false) \
    CLASS( 78, TagManager, 6, false) \
    CLASS( 81, AudioListener, 180, false) \
    CLASS( 82, AudioSource, 180, false) \
    CLASS( 83, AudioClip, 130, false) \
    CLASS( 84, RenderTexture, 27, false) \
    CLASS( 87, MeshParticleEmitter, 88, false) \
    CLASS( 88, ParticleEmitter, 2, true) \
    CLASS( 89, Cubemap, 28, false) \
    CLASS( 90, Avatar, 130, false) \
    CLASS( 91, AnimatorController, 93, false) \
    CLASS( 92, GUILayer, 8, false) \
    CLASS( 93, RuntimeAnimatorController, 130, true) \
    CLASS( 94, ScriptMapper, 6, false) \
    CLASS( 95, Animator, 8, false) \
    CLASS( 96, TrailRenderer, 25, false) \
    CLASS( 98, DelayedCallManager, 6, false) \
    CLASS(102, TextMesh, 2, false) \
    CLASS(104, RenderSettings, 3, false) \
    CLASS(108, Light, 8, false) \
    CLASS(109, CGProgram, 49, false) \
    CLASS(111, Animation, 8, false) \
    CLASS(114, MonoBehaviour, 8, false) \
    CLASS(115, MonoScript, 49, false) \
    CLASS(116, MonoManager, 6, false) \
    CLASS(117, Texture3D, 27, false) \
    CLASS(119, Projector, 8, false) \
    CLASS(120, LineRenderer, 25, false) \
    CLASS(121, Flare, 130, false) \
    CLASS(122, Halo, 8, false) \
    CLASS(123, LensFlare, 8, false) \
    CLASS(124, FlareLayer, 8, false) \
    CLASS(125, HaloLayer, 8, false) \
    CLASS(126, NavMeshLayers, 6, false) \
    CLASS(127, HaloManager, 3, false) \
    CLASS(128, Font, 130, false) \
    CLASS(129, PlayerSettings, 6, false) \
    CLASS(130, NamedObject, 18, true) \
    CLASS(131, GUITexture, 133, false) \
    CLASS(132, GUIText, 133, false) \
    CLASS(133, GUIElement, 8, true) \
    CLASS(134, PhysicMaterial, 130, false) \
    CLASS(135, SphereCollider, 56, false) \
    CLASS(136, CapsuleCollider, 56, false) \
    CLASS(137, SkinnedMeshRenderer, 25, false) \
    CLASS(138, FixedJoint, 57, false) \
    CLASS(140, RaycastCollider, 56, false) \
    CLASS(141, BuildSettings, 6, false) \
    CLASS(142, AssetBundle, 130, false) \
    CLASS(143, CharacterController, 56, false) \
    CLASS(144, CharacterJoint, 57, false) \
    CLASS(145, SpringJoint, 57, false) \
    CLASS(146, WheelCollider, 56, false) \
    CLASS(147, ResourceManager, 6, false) \
    CLASS(148, NetworkView, 8, false) \
    CLASS(149, NetworkManager, 6, false) \
    CLASS(150, PreloadData, 130, false) \
    CLASS(152, MovieTexture, 27, false) \
    CLASS(153, ConfigurableJoint, 57, false) \
    CLASS(154, TerrainCollider, 56, false) \
    CLASS(155, MasterServerInterface, 6, false) \
    CLASS(156, TerrainData, 130, false) \
    CLASS(157, LightmapSettings, 3, false) \
    CLASS(158, WebCamTexture, 27, false) \
    CLASS(160, InteractiveCloth, 183, false) \
    CLASS(161, ClothRenderer, 25, false) \
    CLASS(163, SkinnedCloth, 183, false) \
    CLASS(164, AudioReverbFilter, 181, false) \
    CLASS(165, AudioHighPassFilter, 181, false) \
    CLASS(166, AudioChorusFilter, 181, false) \
    CLASS(167, AudioReverbZone, 8, false) \
    CLASS(168, AudioEchoFilter, 181, false) \
    CLASS(169, AudioLowPassFilter, 181, false) \
    CLASS(170, AudioDistortionFilter, 181, false) \
    CLASS(171, SparseTexture, 27, false) \
    CLASS(180, AudioBehaviour, 8, true) \
    CLASS(181, AudioFilter, 8, true) \
    CLASS(182, WindZone, 8, false) \
    CLASS(183, Cloth, 8, true) \
    CLASS(184, SubstanceArchive, 130, false) \
    CLASS(185, ProceduralMaterial, 21, false) \
    CLASS(186, ProceduralTexture, 27, false) \
    CLASS(191, OffMeshLink, 8, false) \
    CLASS(192, OcclusionArea, 2, false) \
    CLASS(193, Tree, 2, false) \
    CLASS(194, NavMesh, 130, false) \
    CLASS(195, NavMeshAgent, 8, false) \
    CLASS(196, NavMeshSettings, 3, false) \
    CLASS(197, LightProbes, 130, false) \
    CLASS(198, ParticleSystem, 2, false) \
    CLASS(199, ParticleSystemRenderer, 25, false) \
    CLASS(205, LODGroup, 2, false) \
    CLASS(207, Motion, 130, true) \
    CLASS(208, NavMeshObstacle, 8, false) \
    CLASS(212, SpriteRenderer, 25, false) \
    CLASS(213, Sprite, 130, false) \
    CLASS(220, LightProbeGroup, 8, false) \
    CLASS(221, AnimatorOverrideController, 93, false) \
    CLASS(222, CanvasRenderer, 2, false) \
    CLASS(223, Canvas, 8, false) \
    CLASS(224, RectTransform, 4, false) \
    CLASS(225, CanvasGroup, 8, false) \
    CLASS(229, AnchoredJoint2D, 230, true) \
    CLASS(230, Joint2D, 8, true) \
    CLASS(231, SpringJoint2D, 229, false) \
    CLASS(232, DistanceJoint2D, 229, false) \
    CLASS(233, HingeJoint2D, 229, false) \
    CLASS(234, SliderJoint2D, 229, false) \
    CLASS(235, WheelJoint2D, 229, false)

enum ClassIDConstant
{
#define ZARVO_CLASS_ID_CONSTANT(id, name, base, abstract) ClassID_##name = id,
    ZARVO_CLASS_TABLE(ZARVO_CLASS_ID_CONSTANT)
#undef ZARVO_CLASS_ID_CONSTANT
};

// ClassID(Camera) is 20. Only names of the table compile.
#define ClassID(name) ClassID_##name

struct ClassTableEntry
{
    int classID;
    const char* name;
    int baseClassID;  // -1: none
    bool isAbstract;
};

inline constexpr ClassTableEntry kClassTable[] = {
#define ZARVO_CLASS_TABLE_ENTRY(id, name, base, abstract) {id, #name, base, abstract},
    ZARVO_CLASS_TABLE(ZARVO_CLASS_TABLE_ENTRY)
#undef ZARVO_CLASS_TABLE_ENTRY
};

inline constexpr int kClassTableCount = static_cast<int>(sizeof(kClassTable) / sizeof(kClassTable[0]));

// One more than the largest class ID: the width of the derivation matrix.
inline constexpr int kClassTableIDLimit = 236;

// The index of a class ID in kClassTable, or -1. Usable in constant expressions.
constexpr int ClassTableIndexOf(int classID)
{
    // Binary search: the table is sorted by class ID.
    int low = 0;
    int high = kClassTableCount - 1;
    while (low <= high)
    {
        const int middle = (low + high) / 2;
        if (kClassTable[middle].classID == classID)
            return middle;
        if (kClassTable[middle].classID < classID)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

constexpr bool ClassTableContains(int classID)
{
    return ClassTableIndexOf(classID) >= 0;
}

// The entry of a class ID, or null.
constexpr const ClassTableEntry* ClassTableFind(int classID)
{
    const int index = ClassTableIndexOf(classID);
    return index < 0 ? nullptr : &kClassTable[index];
}

constexpr bool ClassTableIsSorted()
{
    for (int i = 1; i < kClassTableCount; ++i)
        if (kClassTable[i - 1].classID >= kClassTable[i].classID)
            return false;
    return true;
}

constexpr bool ClassTableBasesAreListed()
{
    for (int i = 0; i < kClassTableCount; ++i)
        if (kClassTable[i].baseClassID != -1 && !ClassTableContains(kClassTable[i].baseClassID))
            return false;
    return true;
}

static_assert(kClassTableCount == 159, "the class table lists 159 classes");
static_assert(ClassTableIsSorted(), "the class table is sorted by class ID without duplicates");
static_assert(ClassTableBasesAreListed(), "every base class is a class of the table");
static_assert(kClassTable[kClassTableCount - 1].classID + 1 == kClassTableIDLimit, "the ID limit follows the table");
