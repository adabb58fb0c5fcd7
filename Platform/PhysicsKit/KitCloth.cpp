// Cloth over the library's soft bodies: the cooked cloth form, one soft body
// per cloth (stretching links along the triangles' edges, bending links two
// steps apart), attachments, forces, sleep, and the tearing pass, which the
// library has none of.

#include "Platform/PhysicsKit/KitCookedMeshes.h"
#include "Platform/PhysicsKit/KitInternal.h"
#include "Platform/PhysicsKit/NxCloth.h"

#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>
#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace
{
// Cooking and reading both pass this tag, so the two ends have to change together: a stream stored
// under one value is looked for under the same value.
constexpr NxU32 kClothMeshTag = 0x4C434B5A;  // "ZKCL"
// The library divides by a link's stiffness: a stiffness of 0 stands for "as
// good as none".
constexpr btScalar kLeastStiffness = 1e-4f;
// Stands in when a description gives a negative sleep velocity. The constructor makes that choice
// once, and finishStep compares against the result.
constexpr NxReal kDefaultSleepVelocity = 0.15f;
// Volumes below this enclose nothing pressure could push out.
constexpr btScalar kLeastPressureVolume = 1e-4f;
// Particles this near a shape count as inside it when attaching.
constexpr NxReal kAttachTolerance = 0.001f;

// Both ends are included and NaN or infinity fails. Where the low end itself is not allowed, as
// with density or the tear factors, the caller adds its own strict comparison.
bool InRange(NxReal value, NxReal low, NxReal high)
{
    return NxIsFinite(value) && value >= low && value <= high;
}

// Copies byte by byte through memcpy, so neither the caller's buffer nor its stride needs to be
// aligned for the index type. The slot lies at * stride bytes from the base: index 3 with a stride
// of 8 goes to byte 24.
void WriteIndex(void* base, NxI32 stride, NxU32 at, NxU32 value, bool sixteenBit)
{
    unsigned char* to = static_cast<unsigned char*>(base) + static_cast<size_t>(at) * stride;
    if (sixteenBit)
    {
        // The upper half of the value is dropped here. The tearing pass keeps the particle count
        // at or below 0x10000 for 16-bit buffers, so that the indices of the particles it adds
        // still fit.
        const NxU16 narrow = static_cast<NxU16>(value);
        std::memcpy(to, &narrow, sizeof(narrow));
    }
    else
        std::memcpy(to, &value, sizeof(value));
}
} // namespace

struct NxKitClothMeshData
{
    std::vector<NxVec3> points;
    // Three indices into points for each triangle, so size() counts indices and not triangles. The
    // buffer checks in whyInvalid rely on that.
    std::vector<NxU32> triangles;
    NxU32 flags = 0;
};

// A particle held by a shape: fixed to its actor's pose, or anchored to its
// body in the library (two-way).
struct NxKitClothAttachment
{
    // An index and not a pointer, so an entry stays meaningful however the library stores its
    // particles. Tearing appends at the end and leaves existing indices alone.
    int node;
    // Plain pointers that own nothing. detachFromShape and forgetActor drop the entries, and that
    // must happen before the shape or actor is gone, because prepareStep reads the actor's pose
    // through them.
    const NxShape* shape;
    const NxActor* actor;
    NxVec3 local;  // in the actor's frame
    // The particle's inverse mass from before it was attached. A one-way attachment sets the live
    // value to 0, and LetGo puts this one back.
    btScalar inverseMass;
    NxU32 flags;
};

struct NxKitClothBody
{
    std::unique_ptr<btSoftBody> soft;
    // Both materials belong to the soft body's own material list, so these pointers are valid just
    // as long as soft is.
    btSoftBody::Material* stretching = nullptr;
    btSoftBody::Material* bending = nullptr;
    std::vector<NxKitClothAttachment> attachments;
    // The kit's own sleep state. The library hears of it in prepareStep, which turns it into an
    // activation state before the step.
    bool asleep = false;
    // Set once the world holds a pointer to the soft body. The destructor uses it to decide
    // whether there is anything to remove from the world.
    bool inWorld = false;
};

// ---- Cooking.

bool NxMeshData::isValid() const
{
    // Tests each buffer for a pointer and for a stride that keeps neighbouring elements from
    // overlapping. A stride of 2 passes with 16-bit indices but fails without that flag, as 2 < 4.
    // Normals and parent indices are optional, so a null pointer there is accepted. The pointers
    // that receive the counts are not looked at here, because the writers test them for null
    // before use.
    const NxI32 indexSize = (flags & NX_MDF_16_BIT_INDICES) ? 2 : 4;
    if (maxVertices > 0 && (!verticesPosBegin || verticesPosByteStride < 12))
        return false;
    if (verticesNormalBegin && verticesNormalByteStride < 12)
        return false;
    if (maxIndices > 0 && (!indicesBegin || indicesByteStride < indexSize))
        return false;
    if (parentIndicesBegin && parentIndicesByteStride < indexSize)
        return false;
    return true;
}

bool NxClothMeshDesc::isValid() const
{
    return KitTrianglesValid(*this);
}

bool NxCookClothMesh(const NxClothMeshDesc& desc, NxStream& stream)
{
    // An invalid description is reported and nothing goes into the stream.
    if (!desc.isValid())
    {
        KitReportCooking("NxCookClothMesh: invalid cloth mesh description");
        return false;
    }
    KitStoreCookedTriangles(desc, kClothMeshTag, false, stream);
    return true;
}

NxClothMesh::NxClothMesh() : m_Data(new NxKitClothMeshData()) {}
NxClothMesh::~NxClothMesh() = default;

bool NxClothMesh::isTearable() const
{
    return (m_Data->flags & NX_CLOTH_MESH_TEARABLE) != 0;
}

bool NxClothMesh::saveToDesc(NxClothMeshDesc& desc) const
{
    // Starts from a default description, so nothing the caller had in desc before survives into
    // the result.
    desc = NxClothMeshDesc();
    KitDescribeTriangles(m_Data->points, m_Data->triangles, m_Data->flags, desc);
    return true;
}

namespace
{
bool ReadClothMesh(const NxStream& stream, NxKitClothMeshData& data)
{
    return KitReadCookedTriangles(stream, kClothMeshTag, data.flags, data.points, data.triangles);
}
} // namespace

NxClothMesh* NxPhysicsSDK::createClothMesh(const NxStream& stream)
{
    NxClothMesh* mesh = new NxClothMesh();
    // Reading fills the new mesh in place. It joins the list only after a good read, so a damaged
    // stream leaves no half-filled mesh behind for others to find.
    if (!ReadClothMesh(stream, mesh->data()))
    {
        delete mesh;
        NX_KIT_ERROR(*this, NXE_INVALID_PARAMETER, "NxPhysicsSDK::createClothMesh: the cooked cloth mesh is damaged");
        return nullptr;
    }
    m_ClothMeshes.push_back(mesh);
    return mesh;
}

void NxPhysicsSDK::releaseClothMesh(NxClothMesh& mesh)
{
    // A mesh that is not in the live list is left alone, so releasing it again while a cloth still
    // uses it does nothing. One that cloths still refer to moves to the released list, and
    // dropMeshReference deletes it when the last of them goes.
    auto found = std::find(m_ClothMeshes.begin(), m_ClothMeshes.end(), &mesh);
    if (found == m_ClothMeshes.end())
        return;
    m_ClothMeshes.erase(found);
    if (mesh.getReferenceCount() > 0)
        m_ReleasedClothMeshes.push_back(&mesh);
    else
        delete &mesh;
}

void NxPhysicsSDK::dropMeshReference(NxClothMesh* mesh)
{
    // The order of the tests matters: null and a count of 0 leave before the decrement, so the
    // count cannot wrap. With two cloths the count goes from 2 to 1 and returns here; the second
    // call reaches 0 and goes on.
    if (!mesh || mesh->m_References == 0 || --mesh->m_References > 0)
        return;
    auto found = std::find(m_ReleasedClothMeshes.begin(), m_ReleasedClothMeshes.end(), mesh);
    // Not in the released list means the mesh has not been released yet. It stays alive without
    // users, ready for further cloths.
    if (found == m_ReleasedClothMeshes.end())
        return;
    m_ReleasedClothMeshes.erase(found);
    delete mesh;
}

bool NxPhysicsSDK::isLiveClothMesh(const NxClothMesh* mesh) const
{
    // Compares addresses and never reads through the pointer, so a pointer to a deleted mesh may
    // be asked about. A released mesh counts as not live even while cloths still use it.
    return std::find(m_ClothMeshes.begin(), m_ClothMeshes.end(), mesh) != m_ClothMeshes.end();
}

void NxPhysicsSDK::deleteClothMeshes()
{
    // Deletes both lists whatever the reference counts say. Cloths have to be destroyed before
    // this, since their destructor passes the mesh to dropMeshReference, which reads its count.
    for (NxClothMesh* mesh : m_ClothMeshes)
        delete mesh;
    for (NxClothMesh* mesh : m_ReleasedClothMeshes)
        delete mesh;
    m_ClothMeshes.clear();
    m_ReleasedClothMeshes.clear();
}

// ---- Descriptions.

const char* NxClothDesc::whyInvalid() const
{
    // The mesh is tested first because later checks read its data. The first failed check decides
    // the text, and null means the description is valid.
    if (!clothMesh)
        return "no cloth mesh";
    if (!InRange(thickness, 0, NX_MAX_REAL) || !InRange(selfCollisionThickness, 0, NX_MAX_REAL))
        return "thickness out of range";
    // InRange accepts 0, hence the extra comparison. A density of 0 would give the cloth no mass
    // at all.
    if (!InRange(density, 0, NX_MAX_REAL) || density <= 0)
        return "density must be greater than 0";
    if (!InRange(bendingStiffness, 0, 1) || !InRange(stretchingStiffness, 0, 1) ||
        !InRange(dampingCoefficient, 0, 1) || !InRange(friction, 0, 1) ||
        !InRange(attachmentResponseCoefficient, 0, 1))
        return "a stiffness, damping, friction or response outside [0, 1]";
    if (!InRange(pressure, 0, NX_MAX_REAL) || !InRange(collisionResponseCoefficient, 0, NX_MAX_REAL))
        return "pressure or collision response out of range";
    // The factor multiplies a link's rest length. At exactly 1 the slightest stretch would already
    // tear, so 1 is refused as well.
    if (!InRange(tearFactor, 1, NX_MAX_REAL) || tearFactor <= 1 || !InRange(attachmentTearFactor, 1, NX_MAX_REAL) ||
        attachmentTearFactor <= 1)
        return "tear factors must be greater than 1";
    // The sleep velocity only has to be finite: a negative one is allowed and asks for the
    // default.
    if (solverIterations == 0 || !externalAcceleration.isFinite() || !globalPose.isFinite() ||
        !NxIsFinite(wakeUpCounter) || !NxIsFinite(sleepLinearVelocity))
        return "invalid iterations, acceleration, pose or sleep values";
    if (!meshData.isValid())
        return "invalid receive buffers";
    // This is the least the buffers must hold: a mesh of two triangles needs room for 6 indices.
    // Tearing adds particles but no triangles, so it needs maxVertices above the mesh's own count,
    // while the index count stays the same.
    if (meshData.maxVertices < clothMesh->data().points.size() ||
        meshData.maxIndices < clothMesh->data().triangles.size())
        return "the receive buffers cannot hold the mesh";
    if ((flags & NX_CLF_TEARABLE) && !clothMesh->isTearable())
        return "a tearable cloth needs a mesh cooked tearable";
    return nullptr;
}

// ---- The cloth.

namespace
{
btSoftRigidDynamicsWorld& SoftWorld(NxScene& scene)
{
    // The cast is unchecked, so the scene's world has to be a soft-body world for any cloth to
    // work.
    return static_cast<btSoftRigidDynamicsWorld&>(*scene.world().world);
}

// The library's link constants after stiffness or masses changed, keeping
// the rest lengths (its own refresh would take the current lengths as rest).
void RefreshLinkConstants(btSoftBody& soft)
{
    // Must run after any change to an inverse mass, a material's stiffness or a rest length, as
    // the solver reads these two cached values. Inverse masses of 2 and 2 with a stiffness of 0.5
    // give m_c0 = 8; a lower stiffness gives a larger m_c0 and a weaker correction. Two fixed
    // particles give 0, and the solver then passes the link over.
    for (int i = 0; i < soft.m_links.size(); ++i)
    {
        btSoftBody::Link& link = soft.m_links[i];
        link.m_c0 = (link.m_n[0]->m_im + link.m_n[1]->m_im) / link.m_material->m_kLST;
        link.m_c1 = link.m_rl * link.m_rl;
    }
}

int NodeIndex(const btSoftBody& soft, const btSoftBody::Node* node)
{
    // Pointer arithmetic, so the node has to lie in this body's own particle array, which must not
    // be empty.
    return static_cast<int>(node - &soft.m_nodes[0]);
}
} // namespace

// Only copies the description. The soft body, the mesh reference and the place in the world come
// from create, which has to run before methods that touch the particles.
NxCloth::NxCloth(NxScene& scene, const NxClothDesc& desc)
    : userData(desc.userData), m_Scene(&scene), m_Body(new NxKitClothBody()), m_Receive(desc.meshData),
      m_Flags(desc.flags), m_Group(desc.collisionGroup), m_BendingStiffness(desc.bendingStiffness),
      m_StretchingStiffness(desc.stretchingStiffness), m_Damping(desc.dampingCoefficient),
      m_Thickness(desc.thickness), m_SelfCollisionThickness(desc.selfCollisionThickness), m_Friction(desc.friction),
      m_Pressure(desc.pressure), m_TearFactor(desc.tearFactor), m_AttachmentTearFactor(desc.attachmentTearFactor),
      m_AttachmentResponse(desc.attachmentResponseCoefficient),
      m_CollisionResponse(desc.collisionResponseCoefficient), m_Density(desc.density),
      m_SleepVelocity(desc.sleepLinearVelocity < 0 ? kDefaultSleepVelocity : desc.sleepLinearVelocity),
      m_WakeCounter(desc.wakeUpCounter), m_ExternalAcceleration(desc.externalAcceleration)
{
    // A tearable flag on a mesh that was not cooked for it is dropped here, and setFlags does the
    // same, so tear never runs on such a cloth.
    if (!desc.clothMesh->isTearable())
        m_Flags &= ~static_cast<NxU32>(NX_CLF_TEARABLE);
}

NxCloth::~NxCloth()
{
    // The world holds a bare pointer to the soft body, so the body leaves the world before it is
    // freed. The mesh reference goes last, and giving it up may delete a mesh that was already
    // released.
    if (m_Body->soft)
    {
        if (m_Body->inWorld)
            SoftWorld(*m_Scene).removeSoftBody(m_Body->soft.get());
        m_Body->soft.reset();
    }
    if (m_Mesh)
        m_Scene->getPhysicsSDK().dropMeshReference(m_Mesh);
}

bool NxCloth::create(const NxClothDesc& desc)
{
    // Builds the soft body completely before adding it to the world: particles, links, faces,
    // masses, then materials and flags. The mesh is only read, so several cloths can share one.
    const NxKitClothMeshData& mesh = desc.clothMesh->data();
    btSoftRigidDynamicsWorld& world = SoftWorld(*m_Scene);
    std::vector<btVector3> points;
    points.reserve(mesh.points.size());
    // Particles live in world space from here on. The start pose is applied once and not kept.
    for (const NxVec3& point : mesh.points)
        points.push_back(ToBt(desc.globalPose * point));
    const int count = static_cast<int>(points.size());
    // Placeholder masses. setTotalMass below replaces them with each particle's share of the
    // surface.
    std::vector<btScalar> masses(points.size(), 1);
    auto soft = std::make_unique<btSoftBody>(&world.getWorldInfo(), count, points.data(), masses.data());
    // Tearing appends particles: room for all of them now, so that the
    // library never moves its particles while faces and links point at them.
    soft->pointersToIndices();
    // tear takes this capacity as one of its limits, so the reserve also fixes how far the cloth
    // can be torn.
    soft->m_nodes.reserve(std::max<int>(count, static_cast<int>(m_Receive.maxVertices)));
    soft->indicesToPointers();
    m_Body->stretching = soft->m_materials[0];
    m_Body->bending = soft->appendMaterial();
    // Holds each edge once with the smaller index first. Two triangles that run along the same
    // edge as (3, 7) and (7, 3) both give {3, 7}; the second insert fails, and the edge gets one
    // link instead of a doubled, stiffer one.
    std::set<std::pair<int, int>> edges;
    for (size_t i = 0; i + 2 < mesh.triangles.size(); i += 3)
    {
        const int corners[3] = {static_cast<int>(mesh.triangles[i]), static_cast<int>(mesh.triangles[i + 1]),
                                static_cast<int>(mesh.triangles[i + 2])};
        for (int k = 0; k < 3; ++k)
        {
            const int a = std::min(corners[k], corners[(k + 1) % 3]);
            const int b = std::max(corners[k], corners[(k + 1) % 3]);
            // A triangle that repeats a corner would otherwise link a particle to itself.
            if (a != b && edges.insert({a, b}).second)
                soft->appendLink(a, b, m_Body->stretching);
        }
        soft->appendFace(corners[0], corners[1], corners[2], m_Body->stretching);
    }
    // Bending: links between particles two edges apart. The library's own
    // generator walks a particle-by-particle distance table (cubic in the
    // particles, square in memory), which stalls the load of a cloth of a few
    // thousand particles; neighbours of neighbours give the same links.
    std::vector<std::vector<int>> neighbours(points.size());
    for (const auto& [a, b] : edges)
    {
        neighbours[a].push_back(b);
        neighbours[b].push_back(a);
    }
    std::set<std::pair<int, int>> bends;
    // c > a keeps each pair once and also drops the way back to a itself. Pairs that already share
    // an edge are left out. For a quad of triangles 0-1-2 and 0-2-3, the edges are 01, 12, 02, 23
    // and 03, so the one bending link is 1-3, across the shared edge.
    for (int a = 0; a < count; ++a)
        for (int b : neighbours[a])
            for (int c : neighbours[b])
                if (c > a && !edges.count({a, c}))
                    bends.insert({a, c});
    for (const auto& [a, c] : bends)
    {
        soft->appendLink(a, c, m_Body->bending);
        // Marks the link just appended, which is the last one. tear relies on this mark: bending
        // links never start a tear, and they change sides by a different rule than stretching
        // links.
        soft->m_links[soft->m_links.size() - 1].m_bbending = 1;
    }
    // The weight by area, from the density.
    btScalar area = 0;
    // Half the length of the cross product of two sides is a triangle's area. A flat sheet of 2 by
    // 3 sums to 6, and with a density of 0.5 weighs 3. The area is taken after the pose has been
    // applied.
    for (int i = 0; i < soft->m_faces.size(); ++i)
    {
        const btSoftBody::Face& face = soft->m_faces[i];
        area += btCross(face.m_n[1]->m_x - face.m_n[0]->m_x, face.m_n[2]->m_x - face.m_n[0]->m_x).length() / 2;
    }
    // Written so that NaN is caught too. A cloth without surface then weighs as much as its
    // density, instead of nothing.
    if (!(area > 0))
        area = 1;
    // The second argument spreads the weight by the triangles around each particle. The call also
    // takes the present link lengths as rest lengths, which is right here, as the particles still
    // stand in their start shape.
    soft->setTotalMass(desc.density * area, true);
    // Solver work grows with the iteration count, so a description asking for 1000 gets 64.
    soft->m_cfg.piterations = static_cast<int>(std::min<NxU32>(desc.solverIterations, 64));
    soft->m_cfg.kCHR = 1;
    soft->m_cfg.kAHR = 1;
    // Index and pointer lead from the library's collision object back to this cloth, so the cloth
    // must not move in memory while its body exists.
    soft->setUserIndex(kNxKitClothObject);
    soft->setUserPointer(this);
    // Ownership passes before applyMaterial and applyFlags are called, because both reach the soft
    // body through m_Body.
    m_Body->soft = std::move(soft);
    m_Mesh = desc.clothMesh;
    ++m_Mesh->m_References;
    applyMaterial();
    applyFlags();
    world.addSoftBody(m_Body->soft.get());
    m_Body->inWorld = true;
    // Fills in the normals before the first writeReceiveBuffers below, so the caller has a
    // complete start state without waiting for a step.
    m_Body->soft->updateNormals();
    // Every particle is its own parent until tearing makes new ones.
    if (m_Receive.parentIndicesBegin)
    {
        const bool sixteenBit = (m_Receive.flags & NX_MDF_16_BIT_INDICES) != 0;
        // A parent buffer smaller than the mesh gets as many entries as it holds. tear then finds
        // it full and splits nothing.
        m_ParentCount = std::min<NxU32>(static_cast<NxU32>(count), m_Receive.maxParentIndices);
        for (NxU32 i = 0; i < m_ParentCount; ++i)
            WriteIndex(m_Receive.parentIndicesBegin, m_Receive.parentIndicesByteStride, i, i, sixteenBit);
        if (m_Receive.numParentIndicesPtr)
            *m_Receive.numParentIndicesPtr = m_ParentCount;
    }
    writeReceiveBuffers();
    return true;
}

bool NxCloth::checkValue(bool valid, const char* what) const
{
    // Reports and hands the verdict back, so a setter can test and refuse in one line. On failure
    // the old value stays in force.
    if (!valid)
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxCloth: %s out of range", what);
    return valid;
}

void NxCloth::applyMaterial()
{
    // Carries the cloth's stored settings over to the library. It can run at any time after
    // create, and ends by refreshing the link constants, since they have the stiffness divided
    // into them.
    btSoftBody& soft = *m_Body->soft;
    // The stiffness is kept above 0 because RefreshLinkConstants divides by it.
    m_Body->stretching->m_kLST = std::max<btScalar>(m_StretchingStiffness, kLeastStiffness);
    // Without the bending flag the bending links stay but hardly pull. The flag can thus be
    // switched on and off without rebuilding links.
    m_Body->bending->m_kLST =
        (m_Flags & NX_CLF_BENDING) ? std::max<btScalar>(m_BendingStiffness, kLeastStiffness) : kLeastStiffness;
    soft.m_cfg.kDP = (m_Flags & NX_CLF_DAMPING) ? m_Damping : 0;
    soft.m_cfg.kDF = m_Friction;
    // Pressure is the kit's own (prepareStep): the library's divides by the
    // enclosed volume, which an open cloth does not have.
    soft.m_cfg.kPR = 0;
    // A thickness of 0 still leaves a thin collision margin.
    soft.getCollisionShape()->setMargin(std::max<btScalar>(m_Thickness, 0.001f));
    RefreshLinkConstants(soft);
}

namespace
{
// The library builds its self-collision trees by pairing faces that share an
// edge (and particles that share a link) until one is left: on a cloth in
// separate pieces, or with a particle in no face, it never ends. Such a cloth
// does not collide with itself.
bool SelfCollisionBuildable(const btSoftBody& soft)
{
    // Counts connected pieces with a union-find over the faces: start with one piece per face and
    // take one off whenever a shared edge joins two. Two triangles with a common edge go from 2 to
    // 1 and pass; two that touch at a single corner share no edge, stay at 2 and fail.
    const int faceCount = soft.m_faces.size();
    if (faceCount == 0)
        return false;
    const btSoftBody::Node* first = &soft.m_nodes[0];
    std::vector<char> inFace(soft.m_nodes.size(), 0);
    std::vector<int> root(faceCount);
    for (int i = 0; i < faceCount; ++i)
        root[i] = i;
    const auto find = [&](int face) {
        // Walks up to the face that stands for the whole piece, shortening the path on the way so
        // that later lookups stay quick on large cloths.
        while (root[face] != face)
            face = root[face] = root[root[face]];
        return face;
    };
    std::map<std::pair<int, int>, int> edgeFace;
    int pieces = faceCount;
    for (int i = 0; i < faceCount; ++i)
    {
        const btSoftBody::Face& face = soft.m_faces[i];
        for (int k = 0; k < 3; ++k)
        {
            const int a = static_cast<int>(face.m_n[k] - first), b = static_cast<int>(face.m_n[(k + 1) % 3] - first);
            inFace[a] = 1;
            // Keeps the first face seen on an edge. The insert fails for a later face on the same
            // edge, and that one is joined to the first.
            const auto [at, added] = edgeFace.insert({{std::min(a, b), std::max(a, b)}, i});
            if (!added && find(at->second) != find(i))
            {
                root[find(at->second)] = find(i);
                --pieces;
            }
        }
    }
    // One piece is not enough: a particle in no face would never be paired by the library either.
    return pieces == 1 && std::find(inFace.begin(), inFace.end(), 0) == inFace.end();
}
} // namespace

void NxCloth::applyFlags()
{
    btSoftBody& soft = *m_Body->soft;
    // The flag is a wish; the shape of the cloth decides too. finishStep calls this again after a
    // tear has made the trees unbuildable, and self-collision then goes off while m_Flags keeps
    // the request.
    const bool self = (m_Flags & NX_CLF_SELFCOLLISION) != 0 && SelfCollisionBuildable(soft);
    const int collisions = btSoftBody::fCollision::SDF_RS | (self ? btSoftBody::fCollision::VF_SS : 0);
    // The face tree costs a pass over the faces, so it is rebuilt only when the collision setting
    // really changes. The old tree is dropped in either direction.
    if (soft.m_cfg.collisions != collisions)
    {
        soft.m_cfg.collisions = collisions;
        soft.setSelfCollision(self);
        soft.m_fdbvt.clear();
        if (self)
            soft.initializeFaceTree();
    }
    applyMaterial();
}

void NxCloth::setFlags(NxU32 flags)
{
    if (!m_Mesh->isTearable())
        flags &= ~static_cast<NxU32>(NX_CLF_TEARABLE);
    // Read before m_Flags is overwritten, to recognise a cloth that stops being static.
    const bool wasStatic = (m_Flags & NX_CLF_STATIC) != 0;
    m_Flags = flags;
    applyFlags();
    // A cloth that was frozen in motion starts from rest instead of going on with its old speed.
    if (wasStatic && !(flags & NX_CLF_STATIC))
        m_Body->soft->setVelocity(btVector3(0, 0, 0));
}

// A value out of range is reported and the old one stays. A good value is stored and passed on
// through applyMaterial, so it counts from the next step. Both limits are accepted, which is why
// the tear factors, where 1 is not allowed, have setters of their own.
#define NX_CLOTH_SETTER(Name, member, low, high, what)                                                                 \
    void NxCloth::Name(NxReal value)                                                                                   \
    {                                                                                                                  \
        if (!checkValue(InRange(value, low, high), what))                                                              \
            return;                                                                                                    \
        member = value;                                                                                                \
        applyMaterial();                                                                                               \
    }

// Some of these are read elsewhere: prepareStep looks up the pressure at each step, and
// attachToShape uses the attachment response when it makes an anchor, so a new response leaves
// existing anchors as they are.
NX_CLOTH_SETTER(setBendingStiffness, m_BendingStiffness, 0, 1, "bending stiffness")
NX_CLOTH_SETTER(setStretchingStiffness, m_StretchingStiffness, 0, 1, "stretching stiffness")
NX_CLOTH_SETTER(setDampingCoefficient, m_Damping, 0, 1, "damping coefficient")
NX_CLOTH_SETTER(setThickness, m_Thickness, 0, NX_MAX_REAL, "thickness")
NX_CLOTH_SETTER(setSelfCollisionThickness, m_SelfCollisionThickness, 0, NX_MAX_REAL, "self-collision thickness")
NX_CLOTH_SETTER(setFriction, m_Friction, 0, 1, "friction")
NX_CLOTH_SETTER(setPressure, m_Pressure, 0, NX_MAX_REAL, "pressure")
NX_CLOTH_SETTER(setAttachmentResponseCoefficient, m_AttachmentResponse, 0, 1, "attachment response")
NX_CLOTH_SETTER(setCollisionResponseCoefficient, m_CollisionResponse, 0, NX_MAX_REAL, "collision response")
#undef NX_CLOTH_SETTER

void NxCloth::setTearFactor(NxReal value)
{
    // No applyMaterial here, because tear reads the factor directly from the cloth.
    if (checkValue(InRange(value, 1, NX_MAX_REAL) && value > 1, "tear factor"))
        m_TearFactor = value;
}

void NxCloth::setAttachmentTearFactor(NxReal value)
{
    if (checkValue(InRange(value, 1, NX_MAX_REAL) && value > 1, "attachment tear factor"))
        m_AttachmentTearFactor = value;
}

void NxCloth::setExternalAcceleration(const NxVec3& acceleration)
{
    if (checkValue(acceleration.isFinite(), "external acceleration"))
        m_ExternalAcceleration = acceleration;
}

void NxCloth::wakeUp(NxReal wakeCounter)
{
    // A counter below 0 becomes 0, and one that is not finite becomes the default. With 0 the
    // cloth is awake, but the first slow step puts it back to sleep.
    m_Body->asleep = false;
    m_WakeCounter = NxIsFinite(wakeCounter) ? std::max<NxReal>(wakeCounter, 0) : NxClothDesc::kNxClothWakeCounter;
}

void NxCloth::putToSleep()
{
    // Velocities are cleared so that the cloth does not resume an old motion on waking. finishStep
    // calls this as well when the wake counter runs out.
    m_Body->asleep = true;
    m_WakeCounter = 0;
    m_Body->soft->setVelocity(btVector3(0, 0, 0));
}

bool NxCloth::isSleeping() const
{
    return m_Body->asleep;
}

NxU32 NxCloth::getNumberOfParticles() const
{
    return static_cast<NxU32>(m_Body->soft->m_nodes.size());
}

NxVec3 NxCloth::getPosition(NxU32 particle) const
{
    // An index past the end gives a default vector and no error.
    if (particle >= getNumberOfParticles())
        return NxVec3();
    return ToNx(m_Body->soft->m_nodes[static_cast<int>(particle)].m_x);
}

// ---- Positions and constraints.

bool NxCloth::readVectors(NxU32 count, const void* from, NxU32 byteStride, std::vector<NxVec3>& to, const char* what)
{
    // Shared by the readers of vector arrays. Entries beyond the particle count are ignored. A
    // count of 0 needs no pointer and leaves an empty list, which is how a caller takes
    // constraints off again.
    count = std::min(count, getNumberOfParticles());
    if (!checkValue(count == 0 || (from && byteStride >= sizeof(NxVec3)), what))
        return false;
    // Reads into a list of its own and swaps at the end, so one bad entry in the middle leaves the
    // previous values whole.
    std::vector<NxVec3> read(count);
    for (NxU32 i = 0; i < count; ++i)
    {
        std::memcpy(&read[i], static_cast<const unsigned char*>(from) + static_cast<size_t>(i) * byteStride,
                    sizeof(NxVec3));
        if (!checkValue(read[i].isFinite(), what))
            return false;
    }
    to.swap(read);
    return true;
}

void NxCloth::setPositions(NxU32 count, const void* positions, NxU32 byteStride)
{
    std::vector<NxVec3> read;
    if (!readVectors(count, positions, byteStride, read, "positions"))
        return;
    btSoftBody& soft = *m_Body->soft;
    for (size_t i = 0; i < read.size(); ++i)
    {
        btSoftBody::Node& node = soft.m_nodes[static_cast<int>(i)];
        // Current and previous position are set together, so the jump is not taken for movement.
        // Rest lengths stay as they were: particles placed further apart than that pull back in
        // the next step, or tear.
        node.m_x = node.m_q = ToBt(read[i]);
        node.m_v.setZero();
        node.m_f.setZero();
    }
    soft.updateNormals();
    soft.updateBounds();
}

void NxCloth::setConstrainPositions(NxU32 count, const void* positions, NxU32 byteStride)
{
    // Stored only, and used by applyConstraints after each step. A particle is held when it has
    // both a position and coefficients; the normal is optional.
    readVectors(count, positions, byteStride, m_ConstrainPositions, "constrain positions");
}

void NxCloth::setConstrainNormals(NxU32 count, const void* normals, NxU32 byteStride)
{
    readVectors(count, normals, byteStride, m_ConstrainNormals, "constrain normals");
}

void NxCloth::setConstrainCoefficients(NxU32 count, const NxClothConstrainCoefficients* coefficients,
                                       NxU32 byteStride)
{
    count = std::min(count, getNumberOfParticles());
    if (!checkValue(count == 0 || (coefficients && byteStride >= sizeof(NxClothConstrainCoefficients)),
                    "constrain coefficients"))
        return;
    // The same all-or-nothing reading as in readVectors: the stored coefficients change only when
    // the whole array is good.
    std::vector<NxClothConstrainCoefficients> read(count);
    for (NxU32 i = 0; i < count; ++i)
    {
        std::memcpy(&read[i], reinterpret_cast<const unsigned char*>(coefficients) + static_cast<size_t>(i) * byteStride,
                    sizeof(NxClothConstrainCoefficients));
        const NxClothConstrainCoefficients& c = read[i];
        if (!checkValue(NxIsFinite(c.maxDistance) && NxIsFinite(c.maxDistanceBias) &&
                            NxIsFinite(c.collisionSphereRadius) && NxIsFinite(c.collisionSphereDistance),
                        "constrain coefficients"))
            return;
    }
    m_ConstrainCoefficients.swap(read);
}

// Projection after the step: the collision sphere first, so that the maximum
// distance has the last word. Velocity away from the allowed region is taken
// out, so a held particle does not gather speed against its limit.
void NxCloth::applyConstraints()
{
    btSoftBody& soft = *m_Body->soft;
    // The shortest list decides, and particles beyond it move freely. Tearing appends its new
    // particles at the end, so they are free until the caller sends longer arrays.
    const size_t count = std::min({m_ConstrainPositions.size(), m_ConstrainCoefficients.size(),
                                   static_cast<size_t>(soft.m_nodes.size())});
    bool moved = false;
    for (size_t i = 0; i < count; ++i)
    {
        btSoftBody::Node& node = soft.m_nodes[static_cast<int>(i)];
        const NxClothConstrainCoefficients& c = m_ConstrainCoefficients[i];
        const btVector3 anchor = ToBt(m_ConstrainPositions[i]);
        // Without a normal the zero vector takes its place: the bias then shifts nothing, and the
        // collision sphere sits on the anchor itself.
        const btVector3 normal = i < m_ConstrainNormals.size() ? ToBt(m_ConstrainNormals[i]) : btVector3(0, 0, 0);
        if (c.collisionSphereRadius > 0 && c.collisionSphereDistance > 0)
        {
            // The sphere lies behind the anchor, against the normal. With a distance and a radius
            // of 3 its surface passes through the anchor: a particle 0.5 below is 2.5 from the
            // centre and is pushed out by 0.5, back to the anchor's level.
            const btVector3 centre = anchor - normal * c.collisionSphereDistance;
            const btVector3 out = node.m_x - centre;
            const btScalar length = out.length();
            if (length < c.collisionSphereRadius)
            {
                // A particle right at the centre has no direction of its own, and dividing by its
                // length would fail, so it leaves along the normal.
                const btVector3 direction = length > SIMD_EPSILON ? out / length : normal;
                node.m_x = centre + direction * c.collisionSphereRadius;
                const btScalar inward = btDot(node.m_v, direction);
                if (inward < 0)
                    node.m_v -= direction * inward;
                moved = true;
            }
        }
        // A negative distance counts as 0, which pins the particle to the anchor.
        const btScalar limit = std::max<btScalar>(c.maxDistance, 0);
        // The bias moves the allowed ball along the normal. With a distance of 0.2 and a bias of 1
        // the centre is 0.2 above the anchor, so the particle may go from the anchor to 0.4 above
        // it but not below.
        const btVector3 centre = anchor + normal * (c.maxDistanceBias * limit);
        const btVector3 away = node.m_x - centre;
        const btScalar length = away.length();
        if (length <= limit)
            continue;
        moved = true;
        if (limit <= 0 || length <= SIMD_EPSILON)
        {
            node.m_x = centre;
            node.m_v.setZero();
            continue;
        }
        const btVector3 direction = away / length;
        node.m_x = centre + direction * limit;
        // Only the outward part is removed, so a particle can still slide along its limit or fall
        // back inside.
        const btScalar outward = btDot(node.m_v, direction);
        if (outward > 0)
            node.m_v -= direction * outward;
    }
    // Normals and bounds follow the positions, and are worth recomputing only if a particle was
    // moved.
    if (moved)
    {
        soft.updateNormals();
        soft.updateBounds();
    }
}

// ---- Attachments.

namespace
{
// Inside the shape or within the tolerance of its surface.
bool InsideShape(const NxShape& shape, const btVector3& point)
{
    const btCollisionShape* geometry = shape.collisionShape();
    // For a convex shape the signed distance is negative inside, so a single comparison covers
    // both the inside and the tolerance. Other shapes have no such distance here and are asked for
    // overlap with a tiny sphere instead.
    if (geometry && geometry->isConvex())
    {
        btGjkEpaSolver2::sResults results;
        return btGjkEpaSolver2::SignedDistance(point, 0, static_cast<const btConvexShape*>(geometry),
                                               ToBt(shape.getGlobalPose()), results) <= kAttachTolerance;
    }
    return shape.checkOverlapSphere(NxSphere(ToNx(point), kAttachTolerance));
}

} // namespace

void NxCloth::attachToShape(const NxShape* shape, NxU32 attachmentFlags)
{
    if (!shape || shape->isTrigger())
        return;
    const NxActor& actor = shape->getActor();
    if (&actor.getScene() != m_Scene)
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER,
                     "NxCloth::attachToShape: the shape is in another scene");
        return;
    }
    btSoftBody& soft = *m_Body->soft;
    const NxMat34 pose = actor.getGlobalPose();
    const NxMat34 inverse = pose.getInverseRT();
    // Stays null for static and kinematic actors, as a cloth cannot pull on those. A two-way
    // request then falls back to a one-way attachment.
    btRigidBody* body = actor.isDynamic() && !actor.readBodyFlag(NX_BF_KINEMATIC) ? actor.rigidBody() : nullptr;
    const bool twoWay = body && (attachmentFlags & NX_CLOTH_ATTACHMENT_TWOWAY);
    for (int i = 0; i < soft.m_nodes.size(); ++i)
    {
        btSoftBody::Node& node = soft.m_nodes[i];
        // The first shape to take a particle keeps it, so a particle has at most one entry in the
        // list.
        if (node.m_battach)
            continue;
        const NxVec3 position = ToNx(node.m_x);
        if (!InsideShape(*shape, node.m_x))
            continue;
        // The position goes into the actor's frame with the inverse pose, and prepareStep
        // multiplies it back with the pose of the day. The mass is saved here, before the code
        // below clears it.
        NxKitClothAttachment attachment{i, shape, &actor, inverse * position, node.m_im, attachmentFlags};
        // With an anchor the particle keeps its mass and the solver shares the pull between cloth
        // and body. Without one, an inverse mass of 0 keeps the solver from moving it, and
        // prepareStep carries it along.
        if (twoWay)
            soft.appendAnchor(i, body, false, m_AttachmentResponse > 0 ? 1.0f : 0.5f);
        else
            node.m_im = 0;
        node.m_battach = 1;
        m_Body->attachments.push_back(attachment);
    }
    RefreshLinkConstants(soft);
}

namespace
{
// Undoes one attachment: mark, mass and anchor. The caller erases the list entry and then
// refreshes the link constants, since an inverse mass may have changed.
void LetGo(btSoftBody& soft, const NxKitClothAttachment& attachment)
{
    btSoftBody::Node& node = soft.m_nodes[attachment.node];
    node.m_battach = 0;
    node.m_im = attachment.inverseMass;
    // Runs backwards because a removed anchor is swapped with the last one. What lands at i has
    // been looked at already, so nothing is skipped.
    for (int i = soft.m_anchors.size() - 1; i >= 0; --i)
    {
        if (soft.m_anchors[i].m_node == &node)
        {
            soft.m_anchors.swap(i, soft.m_anchors.size() - 1);
            soft.m_anchors.pop_back();
        }
    }
}
} // namespace

void NxCloth::detachFromShape(const NxShape* shape)
{
    // erase returns the next entry, so the loop steps forward only when it keeps one. The link
    // constants are refreshed once, after all releases.
    auto& attachments = m_Body->attachments;
    for (auto entry = attachments.begin(); entry != attachments.end();)
    {
        if (entry->shape == shape)
        {
            LetGo(*m_Body->soft, *entry);
            entry = attachments.erase(entry);
        }
        else
            ++entry;
    }
    RefreshLinkConstants(*m_Body->soft);
}

void NxCloth::forgetActor(const NxActor& actor)
{
    // Goes by actor and not by shape, so attachments through any of its shapes are dropped. It has
    // to come before the actor is destroyed.
    auto& attachments = m_Body->attachments;
    for (auto entry = attachments.begin(); entry != attachments.end();)
    {
        if (entry->actor == &actor)
        {
            LetGo(*m_Body->soft, *entry);
            entry = attachments.erase(entry);
        }
        else
            ++entry;
    }
    RefreshLinkConstants(*m_Body->soft);
}

bool NxCloth::isAttachedTo(const NxActor& actor) const
{
    for (const NxKitClothAttachment& attachment : m_Body->attachments)
        if (attachment.actor == &actor)
            return true;
    return false;
}

NxU32 NxCloth::getNbAttachedParticles() const
{
    return static_cast<NxU32>(m_Body->attachments.size());
}

// ---- Forces.

void NxCloth::addDirectedForceAtPos(const NxVec3& position, const NxVec3& force, NxReal radius, NxForceMode mode)
{
    if (!checkValue(position.isFinite() && force.isFinite() && NxIsFinite(radius) && radius >= 0, "force"))
        return;
    btSoftBody& soft = *m_Body->soft;
    const btVector3 at = ToBt(position);
    const btVector3 push = ToBt(force);
    // No radius: the nearest particle takes it all.
    int nearest = -1;
    btScalar nearestDistance = BT_LARGE_FLOAT;
    for (int i = 0; i < soft.m_nodes.size(); ++i)
    {
        btSoftBody::Node& node = soft.m_nodes[i];
        // The nearest particle is tracked for all particles, fixed ones included, but used only
        // when there is no radius.
        const btScalar distance = (node.m_x - at).length();
        if (distance < nearestDistance)
        {
            nearestDistance = distance;
            nearest = i;
        }
        if (radius <= 0 || distance >= radius || node.m_im <= 0)
            continue;
        // Falls off in a straight line to 0 at the radius: with a radius of 2, a particle 0.5 away
        // gets 0.75 of the push. Fixed particles were skipped above, so dividing by the inverse
        // mass is possible.
        const btScalar weight = 1 - distance / radius;
        switch (mode)
        {
        // Impulses and velocity changes act on the velocity at once, the first scaled by the
        // inverse mass. Accelerations and forces are collected in m_f for the next step, with the
        // acceleration multiplied by the mass, which is a division by its inverse.
        case NX_IMPULSE:
        case NX_SMOOTH_IMPULSE:
            node.m_v += push * (weight * node.m_im);
            break;
        case NX_VELOCITY_CHANGE:
        case NX_SMOOTH_VELOCITY_CHANGE:
            node.m_v += push * weight;
            break;
        case NX_ACCELERATION:
            node.m_f += push * (weight / node.m_im);
            break;
        default:
            node.m_f += push * weight;
            break;
        }
    }
    // If the nearest particle is fixed the push is lost; it does not pass to the next one.
    if (radius <= 0 && nearest >= 0 && soft.m_nodes[nearest].m_im > 0)
    {
        btSoftBody::Node& node = soft.m_nodes[nearest];
        if (mode == NX_IMPULSE || mode == NX_SMOOTH_IMPULSE)
            node.m_v += push * node.m_im;
        else if (mode == NX_VELOCITY_CHANGE || mode == NX_SMOOTH_VELOCITY_CHANGE)
            node.m_v += push;
        else if (mode == NX_ACCELERATION)
            node.m_f += push / node.m_im;
        else
            node.m_f += push;
    }
}

// ---- Stepping.

void NxCloth::prepareStep(NxReal elapsedTime)
{
    btSoftBody& soft = *m_Body->soft;
    // Goes before the world's step, as finishStep goes after it. A static or sleeping cloth is put
    // to sleep in the library too, so the solver leaves it alone.
    const bool runs = !(m_Flags & NX_CLF_STATIC) && !m_Body->asleep;
    soft.forceActivationState(runs ? ACTIVE_TAG : ISLAND_SLEEPING);
    if (!runs || elapsedTime <= 0)
    {
        // Forces given to a cloth that does not run are thrown away. Otherwise they would pile up
        // and strike all at once on waking.
        for (int i = 0; i < soft.m_nodes.size(); ++i)
            soft.m_nodes[i].m_f.setZero();
        return;
    }
    // The world's gravity reaches every particle; a cloth without gravity
    // takes it back.
    NxVec3 gravity;
    m_Scene->getGravity(gravity);
    const btVector3 acceleration =
        ToBt(m_ExternalAcceleration) - ((m_Flags & NX_CLF_GRAVITY) ? btVector3(0, 0, 0) : ToBt(gravity));
    for (int i = 0; i < soft.m_nodes.size(); ++i)
    {
        btSoftBody::Node& node = soft.m_nodes[i];
        // A force of mass times acceleration gives light and heavy particles the same
        // acceleration. Without the gravity flag, the negative gravity added here cancels what the
        // world applies.
        if (node.m_im > 0)
            node.m_f += acceleration / node.m_im;
    }
    // Pressure pushes each particle out along its normal by its share of the
    // surface, for a cloth that encloses a volume.
    if ((m_Flags & NX_CLF_PRESSURE) && m_Pressure > 0 && std::fabs(soft.getVolume()) > kLeastPressureVolume)
        for (int i = 0; i < soft.m_nodes.size(); ++i)
        {
            btSoftBody::Node& node = soft.m_nodes[i];
            // Fixed particles are left out, as a force cannot move them.
            if (node.m_im > 0)
                node.m_f += node.m_n * (node.m_area * m_Pressure);
        }
    // Fixed particles follow their shape's actor.
    for (const NxKitClothAttachment& attachment : m_Body->attachments)
    {
        btSoftBody::Node& node = soft.m_nodes[attachment.node];
        // A particle that still has mass is held by its anchor, and the solver takes care of it.
        if (node.m_im > 0)
            continue;
        const btVector3 target = ToBt(attachment.actor->getGlobalPose() * attachment.local);
        // The velocity that brings the particle to its target in exactly this step: 0.1 away with
        // a step of 0.02 gives 5. Steps of 0 length have returned above, so the division holds.
        node.m_v = (target - node.m_x) / elapsedTime;
    }
}

void NxCloth::finishStep(NxReal elapsedTime)
{
    btSoftBody& soft = *m_Body->soft;
    if (elapsedTime > 0 && !(m_Flags & NX_CLF_STATIC) && !m_Body->asleep)
    {
        // That velocity was only the means to carry the particle along. Left in place, it would
        // count as movement in the sleep test below.
        for (const NxKitClothAttachment& attachment : m_Body->attachments)
            if (soft.m_nodes[attachment.node].m_im <= 0)
                soft.m_nodes[attachment.node].m_v.setZero();
        if (m_Flags & NX_CLF_TEARABLE)
        {
            tear();
            // A tear may have cut the cloth in two.
            if ((soft.m_cfg.collisions & btSoftBody::fCollision::VF_SS) && !SelfCollisionBuildable(soft))
                applyFlags();
        }
        // Works on squared speeds, so the threshold is squared as well and no root is needed.
        btScalar fastest = 0;
        for (int i = 0; i < soft.m_nodes.size(); ++i)
            fastest = std::max(fastest, soft.m_nodes[i].m_v.length2());
        if (fastest < m_SleepVelocity * m_SleepVelocity)
        {
            // Slow steps use up the counter and a fast one lifts it back to at least the default.
            // A counter of 0.5 with steps of 0.1 lasts about five slow steps in a row. A longer
            // time given to wakeUp is kept by the max.
            m_WakeCounter -= elapsedTime;
            if (m_WakeCounter <= 0)
                putToSleep();
        }
        else
            m_WakeCounter = std::max(m_WakeCounter, NxClothDesc::kNxClothWakeCounter);
    }
    // Tested again because the cloth may have gone to sleep just above.
    if (!(m_Flags & NX_CLF_STATIC) && !m_Body->asleep)
        applyConstraints();
    // Runs for sleeping and static cloths too, so positions set between steps still reach the
    // caller.
    writeReceiveBuffers();
}

// Splits a particle of each link stretched beyond the tear factor: the
// triangles on the far side of the particle (seen along the link) take a new
// particle, so the cloth opens across the pull.
void NxCloth::tear()
{
    btSoftBody& soft = *m_Body->soft;
    const bool sixteenBit = (m_Receive.flags & NX_MDF_16_BIT_INDICES) != 0;
    // Both limits count: the caller's buffer must be able to show the new particles, and the
    // reserved capacity must hold them without moving the array.
    NxU32 limit = std::min<NxU32>(m_Receive.maxVertices, static_cast<NxU32>(soft.m_nodes.capacity()));
    // 65536 particles have 65535 as their highest index, the largest that 16 bits hold.
    if (sixteenBit)
        limit = std::min<NxU32>(limit, 0x10000);
    const bool parents = m_Receive.parentIndicesBegin != nullptr;
    // Attachments marked tearable let go of a particle whose links stretch past their factor.
    for (auto entry = m_Body->attachments.begin(); entry != m_Body->attachments.end();)
    {
        bool release = false;
        if (entry->flags & NX_CLOTH_ATTACHMENT_TEARABLE)
            for (int i = 0; i < soft.m_links.size() && !release; ++i)
            {
                const btSoftBody::Link& link = soft.m_links[i];
                const btSoftBody::Node* node = &soft.m_nodes[entry->node];
                // Bending links do not count here: only a stretched triangle edge at the attached
                // particle releases it.
                if (!link.m_bbending && (link.m_n[0] == node || link.m_n[1] == node) &&
                    (link.m_n[0]->m_x - link.m_n[1]->m_x).length() > link.m_rl * m_AttachmentTearFactor)
                    release = true;
            }
        if (release)
        {
            LetGo(soft, *entry);
            entry = m_Body->attachments.erase(entry);
        }
        else
            ++entry;
    }
    // Sized for the particles that exist now. A particle is split at most once in a pass, and the
    // twins made meanwhile have higher indices and are left for the next step.
    std::vector<char> split(soft.m_nodes.size(), 0);
    // Fixed before the loop, so links appended by a split are not tested in the same pass.
    const int links = soft.m_links.size();
    for (int i = 0; i < links; ++i)
    {
        // Each split needs a free particle and, if the caller wants parents, a free parent entry.
        // Without either the pass ends and the cloth merely stretches.
        if (static_cast<NxU32>(soft.m_nodes.size()) >= limit ||
            (parents && m_ParentCount >= m_Receive.maxParentIndices))
            break;
        btSoftBody::Link& link = soft.m_links[i];
        if (link.m_bbending)
            continue;
        const btVector3 stretch = link.m_n[1]->m_x - link.m_n[0]->m_x;
        const btScalar length = stretch.length();
        // With a rest length of 0.1 and a factor of 1.5, a link tears once it is longer than 0.15.
        // The negated form also passes over a length that is NaN.
        if (!(length > link.m_rl * m_TearFactor) || length <= 0)
            continue;
        // The particle to split, and the direction toward the far side.
        for (int end = 0; end < 2; ++end)
        {
            // The first end that can be split is used, and the second is tried only if the first
            // cannot. Fixed particles are refused, as they have no mass to share.
            const int at = NodeIndex(soft, link.m_n[end]);
            if (at >= static_cast<int>(split.size()) || split[at] || soft.m_nodes[at].m_im <= 0)
                continue;
            // Points from the particle under test to the other end of the link, whichever end that
            // is.
            const btVector3 direction = (end == 0 ? stretch : -stretch) / length;
            btSoftBody::Node* node = &soft.m_nodes[at];
            std::vector<int> far, near;
            for (int f = 0; f < soft.m_faces.size(); ++f)
            {
                btSoftBody::Face& face = soft.m_faces[f];
                if (face.m_n[0] != node && face.m_n[1] != node && face.m_n[2] != node)
                    continue;
                const btVector3 centre = (face.m_n[0]->m_x + face.m_n[1]->m_x + face.m_n[2]->m_x) / 3;
                (btDot(centre - node->m_x, direction) > 0 ? far : near).push_back(f);
            }
            // With all its triangles on one side, a twin would take all of them or none and
            // nothing would open.
            if (far.empty() || near.empty())
                continue;
            // The mass is halved, so the cloth weighs the same as before: an inverse mass of 0.5
            // is a mass of 2, and both particles end with a mass of 1.
            const btScalar mass = 1 / node->m_im;
            soft.appendNode(node->m_x, mass / 2);
            node = &soft.m_nodes[at];
            node->m_im = 2 / mass;
            const int made = soft.m_nodes.size() - 1;
            btSoftBody::Node* twin = &soft.m_nodes[made];
            // The twin takes over the motion of its original, so the two part only through the
            // forces on them and not through the split itself.
            twin->m_v = node->m_v;
            twin->m_q = node->m_q;
            twin->m_n = node->m_n;
            twin->m_material = node->m_material;
            // Has to come before the links are sorted, because sharesFace reads the triangles as
            // they are after the split.
            for (int f : far)
                for (int k = 0; k < 3; ++k)
                    if (soft.m_faces[f].m_n[k] == node)
                        soft.m_faces[f].m_n[k] = twin;
            // Links of the particle: along triangles of the far side only,
            // they move to the twin; along the crack, both keep one.
            auto sharesFace = [&](const btSoftBody::Node* a, const btSoftBody::Node* b) {
                for (int f = 0; f < soft.m_faces.size(); ++f)
                {
                    const btSoftBody::Face& face = soft.m_faces[f];
                    const bool hasA = face.m_n[0] == a || face.m_n[1] == a || face.m_n[2] == a;
                    const bool hasB = face.m_n[0] == b || face.m_n[1] == b || face.m_n[2] == b;
                    if (hasA && hasB)
                        return true;
                }
                return false;
            };
            const int linkCount = soft.m_links.size();
            for (int l = 0; l < linkCount; ++l)
            {
                btSoftBody::Link& other = soft.m_links[l];
                const int side = other.m_n[0] == node ? 0 : other.m_n[1] == node ? 1 : -1;
                if (side < 0)
                    continue;
                btSoftBody::Node* partner = other.m_n[1 - side];
                if (other.m_bbending)
                {
                    // The two ends of a bending link normally share no triangle, so the side on
                    // which the partner lies decides.
                    if (btDot(partner->m_x - node->m_x, direction) > 0)
                        other.m_n[side] = twin;
                    continue;
                }
                // A partner in triangles of both particles lies on the crack. One that only the
                // twin's triangles use lies on the far side. Otherwise the link stays with the
                // original.
                const bool withNode = sharesFace(node, partner);
                const bool withTwin = sharesFace(twin, partner);
                if (withTwin && !withNode)
                    other.m_n[side] = twin;
                else if (withTwin && withNode)
                {
                    // Copied out first: appending may move the link array and leave other pointing
                    // at freed memory. For the same reason nothing uses link after a split, as the
                    // break below ends the work on it.
                    const btScalar rest = other.m_rl;
                    btSoftBody::Material* material = other.m_material;
                    soft.appendLink(made, NodeIndex(soft, partner), material);
                    // appendLink takes the present, stretched length as rest length. The old value
                    // is put back, or the cloth would stay stretched along the crack.
                    soft.m_links[soft.m_links.size() - 1].m_rl = rest;
                }
            }
            // Appending a link asks the library to recompute its constants, which would take all
            // present lengths as rest lengths. The request is withdrawn, and RefreshLinkConstants
            // at the end does the work instead.
            soft.m_bUpdateRtCst = false;
            if (parents)
            {
                // The parent is the particle that was split, which may be a twin from an earlier
                // step. To find the particle of the mesh, follow the parents until one is its own.
                WriteIndex(m_Receive.parentIndicesBegin, m_Receive.parentIndicesByteStride, static_cast<NxU32>(made),
                           static_cast<NxU32>(at), sixteenBit);
                m_ParentCount = static_cast<NxU32>(made) + 1;
                if (m_Receive.numParentIndicesPtr)
                    *m_Receive.numParentIndicesPtr = m_ParentCount;
            }
            split[at] = 1;
            break;
        }
    }
    // Needed even when nothing was split, because an attachment let go above may have got its mass
    // back.
    RefreshLinkConstants(soft);
}

void NxCloth::writeReceiveBuffers()
{
    btSoftBody& soft = *m_Body->soft;
    // Only as many particles as the buffer holds are written, and the count reported is the count
    // written.
    const NxU32 vertices = std::min<NxU32>(static_cast<NxU32>(soft.m_nodes.size()), m_Receive.maxVertices);
    for (NxU32 i = 0; i < vertices; ++i)
    {
        const btSoftBody::Node& node = soft.m_nodes[static_cast<int>(i)];
        const NxVec3 position = ToNx(node.m_x);
        std::memcpy(static_cast<unsigned char*>(m_Receive.verticesPosBegin) +
                        static_cast<size_t>(i) * m_Receive.verticesPosByteStride,
                    &position, sizeof(position));
        if (m_Receive.verticesNormalBegin)
        {
            const NxVec3 normal = ToNx(node.m_n);
            std::memcpy(static_cast<unsigned char*>(m_Receive.verticesNormalBegin) +
                            static_cast<size_t>(i) * m_Receive.verticesNormalByteStride,
                        &normal, sizeof(normal));
        }
    }
    if (m_Receive.numVerticesPtr)
        *m_Receive.numVerticesPtr = vertices;
    const bool sixteenBit = (m_Receive.flags & NX_MDF_16_BIT_INDICES) != 0;
    NxU32 written = 0;
    // Writes whole triangles or none: with room for 8 indices it stops after 6. The indices are
    // written anew each time, because tearing changes which particles a triangle uses.
    for (int f = 0; f < soft.m_faces.size() && written + 3 <= m_Receive.maxIndices; ++f)
    {
        const btSoftBody::Face& face = soft.m_faces[f];
        for (int k = 0; k < 3; ++k)
            WriteIndex(m_Receive.indicesBegin, m_Receive.indicesByteStride, written++,
                       static_cast<NxU32>(NodeIndex(soft, face.m_n[k])), sixteenBit);
    }
    if (m_Receive.numIndicesPtr)
        *m_Receive.numIndicesPtr = written;
}
