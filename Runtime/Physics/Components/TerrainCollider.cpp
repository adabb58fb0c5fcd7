/*
 * Builds a terrain's collision from what the terrain module reports: a height-field shape for the
 * surface and, during play, upright capsule actors for the trees. Create starts with Cleanup,
 * makes the surface, enters the collider in the terrain data's list and then calls CreateTrees.
 * Cleanup releases the shape and the tree actors and leaves the list; it also runs from the
 * destructor and when the terrain data announces its destruction. m_ListedIn remembers which data
 * holds the entry, apart from the data currently assigned.
 */
#include "Runtime/Physics/Components/TerrainCollider.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxHeightField.h"
#include "Platform/PhysicsKit/NxMeshes.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/TerrainInterface.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(TerrainCollider)
IMPLEMENT_OBJECT_SERIALIZE(TerrainCollider)

namespace
{
// The terrain data's destructor sends this to its colliders.
constexpr int kTerrainDataDestroyed = 256;
// A full 16-bit sample stands for the heightmap's height; 32766, not 32767,
// is what the terrain's samples are scaled to.
constexpr float kHeightSampleRange = 32766.0f;
// Samples carrying this material are holes: the zero-friction material the
// manager makes with the scene, which the terrain's own samples never carry.
constexpr NxMaterialIndex kHoleMaterial = 1;
const char kTooManyTrees[] = "Could not create tree colliders. Maybe there are more Trees then PhysX can handle?";
} // namespace

// The inverse size stays at 1 per axis until a build finds a height field.
TerrainCollider::TerrainCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_CreateTreeColliders(true), m_ListedIn(0), m_InverseTerrainSize(1, 1, 1)
{
}

TerrainCollider::~TerrainCollider()
{
    // The tree actors name this collider: none may outlive it.
    TerrainCollider::Cleanup();
}

// The message carries an integer, and values other than the destruction code are ignored here. The
// lambda captures nothing, so the collider comes in as the receiver.
void TerrainCollider::InitializeClass()
{
    RegisterMessageCallback(
        ClassID(TerrainCollider), kOnTerrainChanged,
        [](Object* receiver, int, MessageData& data) {
            if (data.GetInt() == kTerrainDataDestroyed)
                static_cast<TerrainCollider*>(receiver)->Cleanup();
        },
        kIntMessageParameter);
}

template <class TransferFunction>
void TerrainCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Align();
    transfer.Transfer(m_TerrainData, "m_TerrainData");
    transfer.Transfer(m_CreateTreeColliders, "m_CreateTreeColliders");
}

Object* TerrainCollider::GetTerrainData() const
{
    return ResolveTableClassReference(m_TerrainData);
}

void TerrainCollider::SetTerrainData(InstanceID terrainData)
{
    if (m_TerrainData.GetInstanceID() == terrainData)
        return;
    m_TerrainData.SetInstanceID(terrainData);
    Create(nullptr);
}

void TerrainCollider::Create(Rigidbody* ignore)
{
    Cleanup();
    Object* data = GetTerrainData();
    if (!data)
        return;
    TerrainInterface& terrain = GetTerrainInterface();
    NxHeightField* heightField = terrain.GetHeightField(*data);
    if (!heightField)
        return;
    const Vector3f size = terrain.GetTerrainSize(*data);
    // A terrain 500 units wide gives 0.002, so a hit 250 units in lies at coordinate 0.5.
    m_InverseTerrainSize = Vector3f(1.0f / size.x, 1.0f / size.y, 1.0f / size.z);

    const Vector3f scale = terrain.GetHeightmapScale(*data);
    NxHeightFieldShapeDesc desc;
    desc.heightField = heightField;
    // Turns a raw sample into a height: with a scale.y of 600, a sample of 16383 becomes 16383 *
    // 600 / 32766 = 300.
    desc.heightScale = scale.y / kHeightSampleRange;
    desc.rowScale = scale.x;
    desc.columnScale = scale.z;
    // The terrain writes the low seven bits into every sample.
    desc.materialIndexHighBits = static_cast<NxMaterialIndex>(terrain.GetMaterialIndex(*data) & ~0x7F);
    desc.holeMaterial = kHoleMaterial;
    desc.meshFlags = NX_MESH_SMOOTH_SPHERE_COLLISIONS;
    CreateShape(desc, true, ignore);
    if (m_Shape)
    {
        terrain.AddTerrainCollider(*data, *this);
        // Kept separately because SetTerrainData stores the new ID before Create runs Cleanup; by
        // then m_TerrainData no longer names the data that lists this collider.
        m_ListedIn = data->GetInstanceID();
    }
    // Trees stand on their own actors, so a refused surface still gets them.
    if (m_CreateTreeColliders && IsApplicationPlaying())
        CreateTrees(*data);
}

// Makes one actor per tree whose prototype prefab has a CapsuleCollider and skips the others. The
// layer comes from the prefab, while the material and the message group come from the terrain's
// own collider and game object.
void TerrainCollider::CreateTrees(Object& terrainData)
{
    NxScene* scene = GetMainScene();
    GameObject* gameObject = GetGameObjectPtr();
    if (!scene || !gameObject)
        return;
    TerrainInterface& terrain = GetTerrainInterface();
    dynamic_array<int> prefabs(kMemTempAlloc);
    terrain.GetTreePrototypePrefabs(terrainData, prefabs);
    dynamic_array<TerrainTreeInstance> trees(kMemTempAlloc);
    terrain.GetTreeInstances(terrainData, trees);
    if (trees.empty())
        return;

    const NxActorGroup group = ActorGroupForMessageMask(gameObject->GetSupportedMessageMask());
    const NxMaterialIndex material = GetMaterialIndex();
    const Vector3f terrainPosition = gameObject->GetTransform().GetPosition();
    const Vector3f size = terrain.GetTerrainSize(terrainData);
    for (const TerrainTreeInstance& tree : trees)
    {
        // Trees of a prototype the list no longer has are left out rather than read past it.
        if (tree.prototypeIndex < 0 || static_cast<size_t>(tree.prototypeIndex) >= prefabs.size())
            continue;
        GameObject* prefab = PPtr<GameObject>::DereferenceChecked(prefabs[tree.prototypeIndex]);
        CapsuleCollider* capsule = prefab ? prefab->QueryComponent<CapsuleCollider>() : nullptr;
        if (!capsule)
            continue;

        // The capsule rule under the scale (width, height, width), always upright.
        const float width = tree.widthScale;
        const float height = tree.heightScale;
        const float fullHeight = std::max(std::fabs(capsule->GetHeight() * height), kMinimumShapeSize);
        const float radius = capsule->GetRadius() * std::fabs(width);
        NxCapsuleShapeDesc shape;
        shape.radius = std::max(radius, kMinimumShapeSize);
        // The kit's height is the straight part between the two round caps. A full height of 6
        // with a radius of 1 leaves 4; a capsule shorter than its two caps would go negative and
        // gets the minimum instead.
        shape.height = std::max(fullHeight - 2.0f * radius, kMinimumShapeSize);
        shape.group = static_cast<NxCollisionGroup>(prefab->GetLayer());
        shape.materialIndex = material;
        // Contacts with a tree thereby lead back to the terrain collider, not to the prefab's
        // capsule.
        shape.userData = this;

        const Vector3f& center = capsule->GetCenter();
        // Tree positions are fractions of the terrain's size. With 0.25 on a 200 wide terrain at x
        // = 10, and a center of 0.5 under a width scale of 2, x is 50 + 10 + 1 = 61.
        const Vector3f position(tree.position.x * size.x + terrainPosition.x + center.x * width,
                                tree.position.y * size.y + terrainPosition.y + center.y * height,
                                tree.position.z * size.z + terrainPosition.z + center.z * width);
        NxActorDesc actorDesc;
        actorDesc.globalPose = ToNxPose(position, Quaternionf::identity());
        actorDesc.group = group;
        actorDesc.shapes.push_back(&shape);
        NxActor* actor = scene->createActor(actorDesc);
        // One refused actor drops the trees made so far as well, so the terrain has no partial set
        // of trees. The surface shape stays.
        if (!actor)
        {
            ErrorString(kTooManyTrees);
            ReleaseTrees();
            return;
        }
        m_TreeShapes.push_back(actor->getShapes()[0]);
    }
}

// The list is emptied before the first release, so m_TreeShapes does not hold shapes of released
// actors. Each actor was made with a single shape, so going through the shapes releases it once.
void TerrainCollider::ReleaseTrees()
{
    std::vector<NxShape*> shapes;
    shapes.swap(m_TreeShapes);
    for (NxShape* shape : shapes)
    {
        NxActor& actor = shape->getActor();
        actor.getScene().releaseActor(actor);
    }
}

// Clearing the ID first makes a second call do nothing.
void TerrainCollider::LeaveHeightmap()
{
    const InstanceID listedIn = m_ListedIn;
    m_ListedIn = 0;
    // Never loads: a terrain data no longer in memory lists nobody.
    if (Object* data = listedIn ? Object::IDToPointer(listedIn) : nullptr)
        GetTerrainInterface().RemoveTerrainCollider(*data, *this);
}

void TerrainCollider::Cleanup()
{
    Collider::Cleanup();
    ReleaseTrees();
    LeaveHeightmap();
}

// The identity rotation keeps the height field upright however the transform is turned.
void TerrainCollider::SetStaticPose()
{
    if (m_Shape)
        SetStaticPoseAt(GetGameObject().GetTransform().GetPosition(), Quaternionf::identity());
}

// Setting the pose after the base has reacted gives the unrotated placement the last word. The
// tree actors are not touched.
void TerrainCollider::TransformChanged(int mask)
{
    Collider::TransformChanged(mask);
    if (m_Shape)
        SetStaticPose();
}
