// Mesh cooking. An even first byte: a mesh (MeshCookingInput.h) is built,
// its collision data extracted, cooked as triangles and as a hull at its
// scale, made into the kit's meshes, put on a mesh collider that rays,
// overlaps and a sphere cast meet, and made into a cloth (tearable by the
// input's flags) that hangs from a box, is pulled and simulated. An odd one:
// the rest is cooked data for the kit's readers of all three kinds.

#include "Platform/PhysicsKit/NxCloth.h"
#include "Platform/PhysicsKit/NxMeshes.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Runtime/CoreServices/Math/Ray.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/Components/Cloth.h"
#include "Runtime/Physics/Components/MeshCollider.h"
#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Physics/Cooking/MemoryStream.h"
#include "Runtime/Physics/Cooking/MeshCooking.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Physics/Components/ClothRenderer.h"
#include "Runtime/Physics/Queries/PhysicsQueries.h"
#include "Runtime/Physics/Queries/RaycastHit.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/MeshCooking/MeshCookingInput.h"

#include <cmath>

namespace
{
// Hands the same bytes to all three readers in turn: triangle mesh, hull, cloth mesh. Each gets a
// new MemoryStream, so each starts at the first byte wherever the one before it stopped. The
// const_cast only suits the stream's constructor; libFuzzer's input must not be written to.
void ReadCooked(const uint8_t* data, size_t size)
{
    for (bool convex : {false, true})
    {
        MemoryStream stream(const_cast<uint8_t*>(data), static_cast<NxU32>(size));
        ReleasePhysicsMesh(convex, CreatePhysicsMeshFromStream(convex, stream));
    }
    MemoryStream stream(const_cast<uint8_t*>(data), static_cast<NxU32>(size));
    // Bytes that are no cloth mesh give null, so only a mesh that was really made is released.
    if (NxPhysicsSDK* sdk = GetPhysicsSDK())
        if (NxClothMesh* cloth = sdk->createClothMesh(stream))
            sdk->releaseClothMesh(*cloth);
}

// The mesh as a cloth hanging from a box at its first point, pulled down.
void UseCloth(Mesh& mesh, const FuzzMesh& input)
{
    GameObject* box = CreateGameObject("box", "Transform", "BoxCollider", nullptr);
    // Points are raw floats from the input and may be NaN or infinite. The box takes the first one
    // only when it is finite, and the empty test comes first so that points[0] exists.
    if (!input.points.empty() && std::isfinite(input.points[0].x) && std::isfinite(input.points[0].y) &&
        std::isfinite(input.points[0].z))
        box->GetTransform().SetPosition(input.points[0]);
    GameObject* holder = CreateGameObject("cloth", "Transform", "InteractiveCloth", "ClothRenderer", nullptr);
    auto* cloth = holder->QueryComponent<InteractiveCloth>();
    // Flags 36 (4 + 32), for example, give a tear factor of 0.2, no pressure, no self collision,
    // and an attachment with the first option on and the second off.
    cloth->SetTearFactor((input.flags & 4) ? 0.2f : 0);
    cloth->SetPressure((input.flags & 8) ? 2 : 0);
    cloth->SetSelfCollision(input.flags & 16);
    cloth->SetMesh(&mesh);
    cloth->AttachToCollider(box->QueryComponent<BoxCollider>(), input.flags & 32, input.flags & 64);
    PhysicsManager& physics = GetPhysicsManager();
    // i % 3 runs 0, 1, 2, 0, so four steps pass three different force modes. Each force is added
    // before the steps that follow it.
    for (int i = 0; i < 4; ++i)
    {
        cloth->AddForceAtPosition(Vector3f(0, -500, 0), Vector3f(0, 0, 0), 2, i % 3);
        cloth->FixedUpdate();
        physics.FixedUpdate();
        cloth->ProcessMeshData();
    }
    auto* renderer = holder->QueryComponent<ClothRenderer>();
    renderer->UpdateClothData();
    renderer->FillBuffer(~0u);
    renderer->RendererBecameInvisible();
    renderer->RendererBecameVisible();
    // The cloth goes first, while the box it is attached to still exists.
    DestroyGameObjectHierarchy(*holder);
    DestroyGameObjectHierarchy(*box);
}

// The mesh made here is lent to the collider and to UseCloth, which destroys only its own two
// objects; it is destroyed near the end of this function.
void UseMesh(const uint8_t* data, size_t size)
{
    FuzzMesh input;
    input.Read(data, size);
    auto* mesh = NewResetObject<Mesh>();
    mesh->SetVertices(input.points.data(), static_cast<uint32_t>(input.points.size()));
    // An input without parts still gets one sub-mesh. The count is set before the loop because
    // SetIndices addresses sub-meshes by number.
    mesh->SetSubMeshCount(static_cast<uint32_t>(std::max<size_t>(1, input.parts.size())), false);
    // Nothing is filtered: an index may be 65535 though there are at most 1024 points, and the
    // topology may be any byte.
    for (size_t i = 0; i < input.parts.size(); ++i)
        mesh->SetIndices(input.parts[i].indices.data(), static_cast<uint32_t>(input.parts[i].indices.size()),
                         static_cast<uint32_t>(i), input.parts[i].topology, kMeshIndices16Bit);

    std::vector<Vector3f> vertices;
    std::vector<uint16_t> indices, remap;
    ExtractCollisionData(*mesh, vertices, indices, remap);
    Matrix4x4f scale;
    scale.SetIdentity();
    // The cooker gets the scale as read, including zero, negative and non-finite values; the
    // transform further down takes only a finite one.
    scale.Get(0, 0) = input.scale.x;
    scale.Get(1, 1) = input.scale.y;
    scale.Get(2, 2) = input.scale.z;
    for (bool convex : {false, true})
        ReleasePhysicsMesh(convex, CreatePhysicsMeshFromMesh(*mesh, convex, scale, 2));

    GameObject* holder = CreateGameObject("mesh", "Transform", "MeshCollider", nullptr);
    if (std::isfinite(input.scale.x) && std::isfinite(input.scale.y) && std::isfinite(input.scale.z))
        holder->GetTransform().SetLocalScale(input.scale);
    MeshCollider* collider = holder->QueryComponent<MeshCollider>();
    collider->SetConvex(input.flags & 1);
    collider->SetSmoothSphereCollisions(input.flags & 2);
    collider->SetSharedMesh(mesh->GetInstanceID());
    GameObject* ball = CreateGameObject("ball", "Transform", "SphereCollider", "Rigidbody", nullptr);
    // Puts the ball on the line of the first ray below, which drops from y = 50 at the same x and
    // z.
    ball->GetTransform().SetPosition(Vector3f(0.1f, 2, 0.2f));

    PhysicsManager& physics = GetPhysicsManager();
    RaycastHit hit;
    const Vector3f down(0, -1, 0);
    if (physics.RaycastClosest(Vector3f(0.1f, 50, 0.2f), down, INFINITY, hit, ~0u))
    {
        CalculateRaycastTexCoord(hit.collider, hit.uv, hit.point, hit.faceID, 0);
        CalculateRaycastTexCoord(hit.collider, hit.uv, hit.point, hit.faceID, 1);
    }
    physics.RaycastAll(Vector3f(-50, 0.3f, 0.1f), Vector3f(1, 0, 0), INFINITY, ~0u);
    physics.CheckSphere(Vector3f(0, 0, 0), 1.0f, ~0u);
    physics.OverlapSphere(Vector3f(0, 0, 0), 2.0f, ~0u);
    // Both ends of the capsule are the same point, which makes this a sphere cast of radius 0.5.
    physics.CapsuleCast(Vector3f(0, 20, 0), Vector3f(0, 20, 0), 0.5f, down, INFINITY, hit, ~0u);
    // Asks this collider alone, from y = 20 down to y = -80.
    collider->Raycast(Ray(Vector3f(0, 20, 0), down), 100.0f, hit);
    for (int i = 0; i < 3; ++i)
        physics.FixedUpdate();
    // The mesh collider still uses the mesh here, so the physics steps inside UseCloth also
    // advance the ball and the collider.
    UseCloth(*mesh, input);
    // The mesh changes under the shape, then goes with it.
    mesh->SetVertices(input.points.data(), static_cast<uint32_t>(input.points.size() / 2));
    // Half the points are gone but the indices were not set again: of 4 points 2 remain, while an
    // index may still say 3. Flipping convex then asks for the other kind of shape from that mesh.
    collider->SetConvex(!(input.flags & 1));
    DestroyOneObject(mesh);
    // One step runs with the mesh destroyed and its collider still in the scene.
    physics.FixedUpdate();
    DestroyGameObjectHierarchy(*ball);
    DestroyGameObjectHierarchy(*holder);
}
} // namespace

// libFuzzer calls this many times in one process, so both branches release what they create before
// returning.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    EnsurePhysicsManagers();
    if (size < 1)
        return 0;
    // Only the lowest bit counts. An input of one even byte reaches UseMesh with no data, which
    // means no points, no parts and a scale of 1.
    if (data[0] & 1)
        ReadCooked(data + 1, size - 1);
    else
        UseMesh(data + 1, size - 1);
    return 0;
}
