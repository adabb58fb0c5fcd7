#pragma once
// Cloth: a triangle mesh of particles held by stretching and bending links,
// simulated in a scene with its bodies. The mesh is cooked once into the
// kit's cloth form; a cloth made from it writes its simulated particles into
// the engine's receive buffers after every step.
//
//   NxClothMeshDesc meshDesc;           // welded points, 16-bit triangles
//   meshDesc.flags = NX_MF_16_BIT_INDICES | NX_CLOTH_MESH_TEARABLE;
//   NxCookClothMesh(meshDesc, stream);
//   NxClothDesc desc;
//   desc.clothMesh = sdk->createClothMesh(stream);
//   desc.meshData = receiveBuffers;     // positions, normals, indices, parents
//   NxCloth* cloth = scene->createCloth(desc);
//   cloth->attachToShape(poleShape, 0); // hangs from the pole
//
// Tearing: a link stretched beyond the tear factor times its rest length
// splits one of its particles; the new particle is appended, the parent
// buffer names its parent at its own index (every other particle is its own
// parent), and the triangles beyond the crack name it. Tearing
// stops when a receive buffer is full, and never makes an index that does not
// fit 16 bits when the buffers are 16-bit.

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxFoundation.h"
#include "Platform/PhysicsKit/NxMeshes.h"

#include <memory>
#include <vector>

class NxScene;
class NxShape;
struct NxKitClothBody;

enum NxClothMeshFlags
{
    NX_CLOTH_MESH_TEARABLE = 1 << 8,
};

enum NxClothFlag
{
    NX_CLF_PRESSURE = 1 << 0,
    NX_CLF_STATIC = 1 << 1,
    NX_CLF_DISABLE_COLLISION = 1 << 2,
    NX_CLF_SELFCOLLISION = 1 << 3,
    NX_CLF_VISUALIZATION = 1 << 4,
    NX_CLF_GRAVITY = 1 << 5,
    NX_CLF_BENDING = 1 << 6,
    NX_CLF_BENDING_ORTHO = 1 << 7,
    NX_CLF_DAMPING = 1 << 8,
    NX_CLF_COLLISION_TWOWAY = 1 << 9,
    NX_CLF_TEARABLE = 1 << 12,
};

enum NxClothAttachmentFlag
{
    NX_CLOTH_ATTACHMENT_TWOWAY = 1 << 0,
    NX_CLOTH_ATTACHMENT_TEARABLE = 1 << 1,
};

// The limits of one particle around its constraint position (see
// NxCloth::setConstrainCoefficients); 16 bytes, as the engine stores them.
struct NxClothConstrainCoefficients
{
    NxReal maxDistance;
    NxReal maxDistanceBias;
    NxReal collisionSphereRadius;
    NxReal collisionSphereDistance;
};

enum NxMeshDataFlags
{
    NX_MDF_16_BIT_INDICES = 1 << 0,
};

// Where the kit writes a cloth's particles after each step. Counts are
// written through their pointers; nothing is written past a maximum.
class NxMeshData
{
public:
    void* verticesPosBegin = nullptr;
    void* verticesNormalBegin = nullptr;
    NxI32 verticesPosByteStride = 0;
    NxI32 verticesNormalByteStride = 0;
    NxU32 maxVertices = 0;
    NxU32* numVerticesPtr = nullptr;

    void* indicesBegin = nullptr;
    NxI32 indicesByteStride = 0;
    NxU32 maxIndices = 0;
    NxU32* numIndicesPtr = nullptr;

    void* parentIndicesBegin = nullptr;
    NxI32 parentIndicesByteStride = 0;
    NxU32 maxParentIndices = 0;
    NxU32* numParentIndicesPtr = nullptr;

    NxU32 flags = 0;

    bool isValid() const;
};

class NxClothMeshDesc : public NxSimpleTriangleMesh
{
public:
    // Points and triangles given, finite points, indices below numVertices, at
    // most 65,536 points with 16-bit indices.
    bool isValid() const;
};

// False (reported) when the description is not valid.
bool NxCookClothMesh(const NxClothMeshDesc& desc, NxStream& stream);

struct NxKitClothMeshData;

// A cooked cloth mesh: its points and triangles. Cloths keep it while they live.
class NxClothMesh
{
public:
    bool saveToDesc(NxClothMeshDesc& desc) const;
    NxU32 getReferenceCount() const { return m_References; }
    bool isTearable() const;

    // ---- Inside the kit.
    NxKitClothMeshData& data() const { return *m_Data; }
    ~NxClothMesh();

private:
    friend class NxPhysicsSDK;
    friend class NxCloth;
    NxClothMesh();
    std::unique_ptr<NxKitClothMeshData> m_Data;
    NxU32 m_References = 0;
};

class NxClothDesc
{
public:
    NxClothMesh* clothMesh = nullptr;
    NxMat34 globalPose;
    NxReal thickness = 0.01f;
    NxReal density = 1.0f;
    NxReal bendingStiffness = 1.0f;
    NxReal stretchingStiffness = 1.0f;
    NxReal dampingCoefficient = 0.5f;
    NxReal friction = 0.5f;
    NxReal pressure = 1.0f;
    NxReal tearFactor = 1.5f;
    NxReal collisionResponseCoefficient = 0.2f;
    NxReal attachmentResponseCoefficient = 0.2f;
    NxReal attachmentTearFactor = 1.5f;
    NxReal selfCollisionThickness = 0.0f;
    NxU32 solverIterations = 5;
    NxVec3 externalAcceleration;
    NxReal wakeUpCounter = kNxClothWakeCounter;
    NxReal sleepLinearVelocity = -1.0f;  // below 0: the kit's default
    NxMeshData meshData;
    NxCollisionGroup collisionGroup = 0;
    NxU32 flags = NX_CLF_GRAVITY;
    void* userData = nullptr;

    static constexpr NxReal kNxClothWakeCounter = 0.4f;

    // A mesh, finite values in their ranges (stiffnesses and damping in
    // [0, 1], tear factors above 1, density above 0), valid receive buffers.
    const char* whyInvalid() const;
    bool isValid() const { return whyInvalid() == nullptr; }
};

class NxCloth
{
public:
    NxScene& getScene() const { return *m_Scene; }
    NxClothMesh* getClothMesh() const { return m_Mesh; }

    NxU32 getFlags() const { return m_Flags; }
    void setFlags(NxU32 flags);
    NxCollisionGroup getGroup() const { return m_Group; }
    void setGroup(NxCollisionGroup group) { m_Group = group; }

    // Values out of their description's range are refused (reported).
    void setBendingStiffness(NxReal value);
    NxReal getBendingStiffness() const { return m_BendingStiffness; }
    void setStretchingStiffness(NxReal value);
    NxReal getStretchingStiffness() const { return m_StretchingStiffness; }
    void setDampingCoefficient(NxReal value);
    NxReal getDampingCoefficient() const { return m_Damping; }
    void setThickness(NxReal value);
    NxReal getThickness() const { return m_Thickness; }
    void setSelfCollisionThickness(NxReal value);
    NxReal getSelfCollisionThickness() const { return m_SelfCollisionThickness; }
    void setFriction(NxReal value);
    NxReal getFriction() const { return m_Friction; }
    void setPressure(NxReal value);
    NxReal getPressure() const { return m_Pressure; }
    void setTearFactor(NxReal value);
    NxReal getTearFactor() const { return m_TearFactor; }
    void setAttachmentTearFactor(NxReal value);
    NxReal getAttachmentTearFactor() const { return m_AttachmentTearFactor; }
    void setAttachmentResponseCoefficient(NxReal value);
    NxReal getAttachmentResponseCoefficient() const { return m_AttachmentResponse; }
    void setCollisionResponseCoefficient(NxReal value);
    NxReal getCollisionResponseCoefficient() const { return m_CollisionResponse; }
    NxReal getDensity() const { return m_Density; }
    // Added to every particle in each step, until changed.
    void setExternalAcceleration(const NxVec3& acceleration);
    NxVec3 getExternalAcceleration() const { return m_ExternalAcceleration; }

    // Sleep: a cloth whose particles all move slower than its sleep velocity
    // for the wake counter's time goes to sleep by itself.
    void wakeUp(NxReal wakeCounter = NxClothDesc::kNxClothWakeCounter);
    void putToSleep();
    bool isSleeping() const;

    // Particles inside the shape (or within the thickness of it) follow it:
    // anchored to its body, or fixed in place when the shape has none.
    void attachToShape(const NxShape* shape, NxU32 attachmentFlags);
    void detachFromShape(const NxShape* shape);
    NxU32 getNbAttachedParticles() const;

    // Pushes the particles within radius of position, the more the nearer.
    void addDirectedForceAtPos(const NxVec3& position, const NxVec3& force, NxReal radius,
                               NxForceMode mode = NX_FORCE);

    NxU32 getNumberOfParticles() const;
    NxVec3 getPosition(NxU32 particle) const;
    // Moves the first count particles (at most every particle) to the given
    // positions, at rest: a cloth that starts at a shape other than its mesh's.
    void setPositions(NxU32 count, const void* positions, NxU32 byteStride);

    // Constraints: a particle given a constraint position, normal and
    // coefficients is held, after every step, within "maxDistance" of the
    // point moved "maxDistanceBias" x "maxDistance" along its constraint
    // normal (a maximum distance of 0 pins it to that point), and outside the
    // sphere of radius "collisionSphereRadius" centred "collisionSphereDistance"
    // behind the constraint position along the normal. The sphere counts only
    // at a distance above 0: one centred on the constraint position itself
    // would keep every particle off the point its maximum distance holds it to.
    // The maximum distance wins where the two disagree. Particles without
    // coefficients, or before any constraint position is given, move freely.
    // Each call takes the first count entries (at most one per particle) at
    // its stride; non-finite entries are refused (reported) and leave the
    // constraints as they were.
    void setConstrainPositions(NxU32 count, const void* positions, NxU32 byteStride);
    void setConstrainNormals(NxU32 count, const void* normals, NxU32 byteStride);
    void setConstrainCoefficients(NxU32 count, const NxClothConstrainCoefficients* coefficients, NxU32 byteStride);
    NxU32 getNbConstrainCoefficients() const { return static_cast<NxU32>(m_ConstrainCoefficients.size()); }
    // Coefficients of a particle that has none read as all zero.
    NxClothConstrainCoefficients getConstrainCoefficients(NxU32 particle) const
    {
        return particle < m_ConstrainCoefficients.size() ? m_ConstrainCoefficients[particle]
                                                         : NxClothConstrainCoefficients{0, 0, 0, 0};
    }

    void* userData = nullptr;

    // ---- Inside the kit.
    NxKitClothBody& body() const { return *m_Body; }
    void prepareStep(NxReal elapsedTime);
    void finishStep(NxReal elapsedTime);
    // A cloth does not collide with what holds it.
    bool isAttachedTo(const NxActor& actor) const;
    // The actor goes: attachments to it are let go.
    void forgetActor(const NxActor& actor);

private:
    friend class NxScene;
    NxCloth(NxScene& scene, const NxClothDesc& desc);
    ~NxCloth();
    bool create(const NxClothDesc& desc);
    void applyMaterial();
    void applyFlags();
    void tear();
    void writeReceiveBuffers();
    void applyConstraints();
    // Reads count vectors at the stride into to; false (reported) when one is not finite.
    bool readVectors(NxU32 count, const void* from, NxU32 byteStride, std::vector<NxVec3>& to, const char* what);
    bool checkValue(bool valid, const char* what) const;

    NxScene* m_Scene;
    NxClothMesh* m_Mesh = nullptr;
    std::unique_ptr<NxKitClothBody> m_Body;
    NxMeshData m_Receive;
    NxU32 m_Flags = 0;
    NxCollisionGroup m_Group = 0;
    NxReal m_BendingStiffness = 1, m_StretchingStiffness = 1, m_Damping = 0.5f, m_Thickness = 0.01f;
    NxReal m_SelfCollisionThickness = 0, m_Friction = 0.5f, m_Pressure = 1, m_TearFactor = 1.5f;
    NxReal m_AttachmentTearFactor = 1.5f, m_AttachmentResponse = 0.2f, m_CollisionResponse = 0.2f, m_Density = 1;
    NxReal m_SleepVelocity = 0.15f;
    NxReal m_WakeCounter = 0;
    NxVec3 m_ExternalAcceleration;
    NxU32 m_ParentCount = 0;
    std::vector<NxVec3> m_ConstrainPositions, m_ConstrainNormals;
    std::vector<NxClothConstrainCoefficients> m_ConstrainCoefficients;
};
