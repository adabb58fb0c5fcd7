/*
 * Feeds the wind to a tree's MeshRenderer through two hooks that depend on each other.
 * InitializeClass registers the handler, and GetTransformChangeInterest sets the bit without which
 * culling would not send the message; the handler then rewrites the property block before each
 * draw.
 */
#include "Runtime/Terrain/Tree.h"

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Terrain/WindZone.h"

IMPLEMENT_CLASS_INIT_ONLY(Tree)
IMPLEMENT_OBJECT_SERIALIZE(Tree)

namespace
{
// The game object's supported-message bit that makes culling send "OnWillRenderObject".
constexpr uint32_t kTreeMessageInterest = 0x10;
} // namespace

Tree::Tree(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode)
{
}

Tree::~Tree() = default;

template <class TransferFunction>
void Tree::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void Tree::InitializeClass()
{
    RegisterMessageCallback(
        ClassID(Tree), kOnWillRenderObject,
        [](Object* receiver, int, MessageData&) { static_cast<Tree*>(receiver)->OnWillRenderObject(); }, 0);
}

uint32_t Tree::GetTransformChangeInterest()
{
    // Adds its bit to the base class's, so the interests of Component are kept.
    return Super::GetTransformChangeInterest() | kTreeMessageInterest;
}

void Tree::OnWillRenderObject()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject)
        return;
    auto* renderer = static_cast<MeshRenderer*>(gameObject->FindComponentExactClass(ClassID(MeshRenderer)));
    if (!renderer)
        return;
    const AABB bounds = renderer->GetWorldAABB();
    const Vector4f wind = EvaluateWindZones(bounds);
    Vector3f local(wind.x, wind.y, wind.z);
    // Turns the direction only, so the tree's scale doesn't change the wind's strength. Without a
    // Transform the world-space wind is used as it is.
    if (Transform* transform = gameObject->GetTransformPtr())
        local = transform->InverseTransformDirection(local);
    static const FastPropertyName kWind("_Wind");
    MaterialPropertyBlock& block = renderer->GetOrCreateCustomProperties();
    block.Clear();
    // The fourth value is no part of the direction and goes through unturned.
    const float value[4] = {local.x, local.y, local.z, wind.w};
    block.AddVector(kWind.index, value);
    // Must follow the edit, so that the hash matches the block's new contents.
    renderer->UpdateCustomPropertiesHash();
}
