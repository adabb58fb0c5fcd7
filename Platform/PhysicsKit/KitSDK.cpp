// The SDK object: parameters, scenes, CCD skeletons, error reports, and the
// routing of the physics library's memory to the engine's allocator.

#include "Platform/PhysicsKit/KitInternal.h"

#include <LinearMath/btAlignedAllocator.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// At most one SDK exists: NxCreatePhysicsSDK refuses a second until release clears this pointer.
NxPhysicsSDK* s_SDK = nullptr;
// Kept at file level because the library's allocation hooks are plain functions with no argument
// that could carry it.
NxUserAllocator* s_Allocator = nullptr;
bool s_CookingStarted = false;

// The library allocates with its own alignment on top of these.
void* KitAlloc(size_t size)
{
    // No null check is needed, as NxKitInstallAllocator puts this hook in only together with an
    // allocator.
    return s_Allocator->malloc(size);
}

void KitFree(void* memory)
{
    s_Allocator->free(memory);
}

// The variable must be exactly "1"; unset or any other text leaves the kit available. It is read
// anew at each call, by SDK creation and by cooking alike.
bool KitUnavailable()
{
    const char* value = std::getenv("ZARVO_PHYSICS_KIT_UNAVAILABLE");
    return value && std::strcmp(value, "1") == 0;
}

// Guards both setParameter and getParameter, so a value outside this list is never used as an
// index into m_Parameters. A new parameter has to be added here before it can be set.
bool ParameterKnown(NxParameter parameter)
{
    switch (parameter)
    {
    case NX_PENALTY_FORCE:
    case NX_SKIN_WIDTH:
    case NX_DEFAULT_SLEEP_LIN_VEL_SQUARED:
    case NX_DEFAULT_SLEEP_ANG_VEL_SQUARED:
    case NX_BOUNCE_THRESHOLD:
    case NX_DYN_FRICT_SCALING:
    case NX_STA_FRICT_SCALING:
    case NX_MAX_ANGULAR_VELOCITY:
    case NX_CONTINUOUS_CD:
    case NX_CCD_EPSILON:
    case NX_IMPROVED_SPRING_SOLVER:
        return true;
    default:
        return false;
    }
}
} // namespace

// ---- Math of the foundation types.

void NxMat33::fromQuat(const NxQuat& q)
{
    *this = ToNx(btMatrix3x3(ToBt(q)));
}

// The matrix must be a pure rotation; the library's conversion does not take scale out.
void NxMat33::toQuat(NxQuat& q) const
{
    btQuaternion rotation;
    ToBt(*this).getRotation(rotation);
    q = ToNx(rotation);
}

// The product is built apart from both operands, so a = a * b is fine.
NxMat33 NxMat33::operator*(const NxMat33& b) const
{
    NxMat33 out;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            out(row, column) = (*this)(row, 0) * b(0, column) + (*this)(row, 1) * b(1, column) +
                               (*this)(row, 2) * b(2, column);
    return out;
}

NxMat33 NxMat33::getTransposed() const
{
    NxMat33 out;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            out(row, column) = (*this)(column, row);
    return out;
}

// ---- Materials.

bool NxMaterialDesc::isValid() const
{
    // Comes before the range checks because comparisons with NaN are false, and a NaN would pass
    // them all.
    if (!NxIsFinite(dynamicFriction) || !NxIsFinite(staticFriction) || !NxIsFinite(restitution) ||
        !NxIsFinite(dynamicFrictionV) || !NxIsFinite(staticFrictionV) || !dirOfAnisotropy.isFinite())
        return false;
    if (dynamicFriction < 0 || staticFriction < 0 || dynamicFrictionV < 0 || staticFrictionV < 0)
        return false;
    if (restitution < 0 || restitution > 1)
        return false;
    if (frictionCombineMode < NX_CM_AVERAGE || frictionCombineMode >= NX_CM_N_VALUES ||
        restitutionCombineMode < NX_CM_AVERAGE || restitutionCombineMode >= NX_CM_N_VALUES)
        return false;
    // The tolerance is on the squared length: a direction of length 1.01 gives 1.0201 and is
    // refused. Without the anisotropic flag the direction need only be finite.
    if ((flags & NX_MF_ANISOTROPIC) && std::fabs(dirOfAnisotropy.magnitudeSquared() - 1.0f) > 1e-3f)
        return false;
    return true;
}

void NxMaterial::loadFromDesc(const NxMaterialDesc& desc)
{
    // A refused descriptor leaves the material with its former values.
    if (!desc.isValid())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxMaterial::loadFromDesc: desc.isValid() fails");
        return;
    }
    m_Desc = desc;
}

// ---- The SDK.

void NxKitInstallAllocator(NxUserAllocator* allocator)
{
    // The pointer is set before the hooks, so the first hooked allocation finds it. Memory must go
    // back to the allocator that gave it, so change this only while no library objects are alive.
    // Null brings back the library's own functions.
    s_Allocator = allocator;
    if (allocator)
        btAlignedAllocSetCustom(KitAlloc, KitFree);
    else
        btAlignedAllocSetCustom(nullptr, nullptr);
}

NxPhysicsSDK* NxCreatePhysicsSDK(NxU32 sdkVersion, NxUserAllocator* allocator, NxUserOutputStream* outputStream,
                                 const NxPhysicsSDKDesc& desc, NxSDKCreateError* errorCode)
{
    // The first check that fails names the error, so a wrong version is reported even when an SDK
    // already exists. The caller may pass null for the code and go by the returned pointer alone.
    NxSDKCreateError error = NXCE_NO_ERROR;
    if (KitUnavailable())
        error = NXCE_PHYSX_NOT_FOUND;
    else if (sdkVersion != NX_PHYSICS_SDK_VERSION)
        error = NXCE_WRONG_VERSION;
    else if (!desc.isValid())
        error = NXCE_DESCRIPTOR_INVALID;
    else if (s_SDK)
        error = NXCE_IN_USE_ERROR;
    if (errorCode)
        *errorCode = error;
    if (error != NXCE_NO_ERROR)
        return nullptr;
    s_SDK = new NxPhysicsSDK(allocator, outputStream);
    return s_SDK;
}

NxPhysicsSDK* NxGetPhysicsSDK()
{
    return s_SDK;
}

bool NxInitCooking(NxUserAllocator*, NxUserOutputStream*)
{
    if (KitUnavailable())
        return false;
    s_CookingStarted = true;
    return true;
}

void NxCloseCooking()
{
    s_CookingStarted = false;
}

NxPhysicsSDK::NxPhysicsSDK(NxUserAllocator* allocator, NxUserOutputStream* output)
    : m_Allocator(allocator), m_Output(output)
{
    NxKitDefaultParameters(m_Parameters);
    // Bodies sleep after this long below their sleep velocities (the library's
    // own clock, shared by every world).
    gDeactivationTime = kNxDefaultWakeCounter;
    // Done before a scene can be made, so the worlds take their memory from this allocator.
    NxKitInstallAllocator(allocator);
}

NxPhysicsSDK::~NxPhysicsSDK()
{
    // Scenes go first, while parameters, skeletons and meshes are still there for their teardown.
    // releaseScene takes the scene out of the list, which ends the loop. The allocator is given up
    // last, so that library memory is freed through the hooks it came from.
    while (!m_Scenes.empty())
        releaseScene(*m_Scenes.back());
    for (NxCCDSkeleton* skeleton : m_Skeletons)
        delete skeleton;
    for (NxCCDSkeleton* skeleton : m_ReleasedSkeletons)
        delete skeleton;
    deleteMeshes();
    deleteClothMeshes();
    NxKitDeleteHeightFields(m_HeightFields);
    NxKitInstallAllocator(nullptr);
}

void NxPhysicsSDK::release()
{
    // Cleared before the delete, so nobody can fetch an SDK that is being torn down, and a new one
    // can be created afterwards.
    if (s_SDK == this)
        s_SDK = nullptr;
    delete this;
}

void NxPhysicsSDK::reportError(NxErrorCode code, const char* file, int line, const char* format, ...) const
{
    if (!m_Output)
        return;
    // Text beyond 1023 characters is cut off; vsnprintf still ends it with a zero.
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);
    m_Output->reportError(code, message, file, line);
}

bool NxPhysicsSDK::setParameter(NxParameter parameter, NxReal value)
{
    if (!ParameterKnown(parameter))
    {
        NX_KIT_ERROR(*this, NXE_INVALID_PARAMETER, "NxPhysicsSDK::setParameter: unknown parameter %d",
                     static_cast<int>(parameter));
        return false;
    }
    if (!NxIsFinite(value))
    {
        NX_KIT_ERROR(*this, NXE_INVALID_PARAMETER, "NxPhysicsSDK::setParameter: value is not finite");
        return false;
    }
    // The skin width is a penetration depth: never below zero.
    if (parameter == NX_SKIN_WIDTH && value < 0)
    {
        NX_KIT_ERROR(*this, NXE_INVALID_PARAMETER, "NxPhysicsSDK::setParameter: NX_SKIN_WIDTH must be >= 0");
        return false;
    }
    // Scenes are not told. The skin width and bounce threshold reach a scene's solver at its next
    // simulate, through applySolverSettings.
    m_Parameters[parameter] = value;
    return true;
}

NxReal NxPhysicsSDK::getParameter(NxParameter parameter) const
{
    // An unknown parameter reads as 0 and raises no error, unlike in setParameter.
    return ParameterKnown(parameter) ? m_Parameters[parameter] : 0.0f;
}

NxScene* NxPhysicsSDK::createScene(const NxSceneDesc& desc)
{
    if (!desc.isValid())
    {
        NX_KIT_ERROR(*this, NXE_INVALID_PARAMETER, "NxPhysicsSDK::createScene: desc.isValid() fails");
        return nullptr;
    }
    NxScene* scene = new NxScene(*this, desc);
    m_Scenes.push_back(scene);
    return scene;
}

void NxPhysicsSDK::releaseScene(NxScene& scene)
{
    auto found = std::find(m_Scenes.begin(), m_Scenes.end(), &scene);
    if (found == m_Scenes.end())
        return;
    m_Scenes.erase(found);
    delete &scene;
}

NxU32 NxPhysicsSDK::getNbScenes() const
{
    return static_cast<NxU32>(m_Scenes.size());
}

NxScene* NxPhysicsSDK::getScene(NxU32 index) const
{
    // Indices move down when an earlier scene is released, so they should not be kept.
    return index < m_Scenes.size() ? m_Scenes[index] : nullptr;
}

NxCCDSkeleton* NxPhysicsSDK::createCCDSkeleton(const NxSimpleTriangleMesh& mesh)
{
    // A stride may be larger than the data, as when points sit inside a bigger vertex record, but
    // not smaller.
    const bool strides = mesh.pointStrideBytes >= sizeof(NxVec3) && mesh.triangleStrideBytes >= 3 * sizeof(NxU32);
    if (mesh.numVertices == 0 || mesh.numTriangles == 0 || !mesh.points || !mesh.triangles || !strides)
    {
        NX_KIT_ERROR(*this, NXE_INVALID_PARAMETER, "NxPhysicsSDK::createCCDSkeleton: invalid mesh");
        return nullptr;
    }
    NxCCDSkeleton* skeleton = new NxCCDSkeleton();
    const auto* points = static_cast<const unsigned char*>(mesh.points);
    for (NxU32 i = 0; i < mesh.numVertices; ++i)
    {
        NxVec3 point;
        // Copied bytewise, since the caller's stride need not keep the points aligned.
        std::memcpy(&point, points + i * mesh.pointStrideBytes, sizeof(point));
        if (!point.isFinite())
        {
            delete skeleton;
            NX_KIT_ERROR(*this, NXE_INVALID_PARAMETER, "NxPhysicsSDK::createCCDSkeleton: point is not finite");
            return nullptr;
        }
        skeleton->m_Points.push_back(point);
        // The radius is measured from the local origin, not from the middle of the points: (3, 0,
        // 0) and (0, 4, 0) give 4.
        skeleton->m_Radius = std::max(skeleton->m_Radius, point.magnitude());
    }
    const auto* triangles = static_cast<const unsigned char*>(mesh.triangles);
    for (NxU32 i = 0; i < mesh.numTriangles; ++i)
    {
        NxU32 corners[3];
        std::memcpy(corners, triangles + i * mesh.triangleStrideBytes, sizeof(corners));
        for (NxU32 corner : corners)
        {
            // With 8 vertices the valid indices are 0 to 7.
            if (corner >= mesh.numVertices)
            {
                delete skeleton;
                NX_KIT_ERROR(*this, NXE_INVALID_PARAMETER, "NxPhysicsSDK::createCCDSkeleton: index out of range");
                return nullptr;
            }
            skeleton->m_Triangles.push_back(corner);
        }
    }
    // Listed only once fully checked, so the error paths above can simply delete the skeleton.
    m_Skeletons.push_back(skeleton);
    return skeleton;
}

void NxPhysicsSDK::releaseCCDSkeleton(NxCCDSkeleton& skeleton)
{
    auto found = std::find(m_Skeletons.begin(), m_Skeletons.end(), &skeleton);
    if (found == m_Skeletons.end())
        return;
    m_Skeletons.erase(found);
    // A skeleton still in use is parked in m_ReleasedSkeletons, and dropSkeletonReference deletes
    // it with the last reference. With two references left, the second drop frees it.
    if (skeleton.m_References > 0)
        m_ReleasedSkeletons.push_back(&skeleton);
    else
        delete &skeleton;
}

NxU32 NxPhysicsSDK::getNbCCDSkeletons() const
{
    return static_cast<NxU32>(m_Skeletons.size());
}

void NxPhysicsSDK::dropSkeletonReference(NxCCDSkeleton* skeleton)
{
    // A count of zero is left alone, so it cannot pass below zero.
    if (!skeleton || skeleton->m_References == 0)
        return;
    --skeleton->m_References;
    if (skeleton->m_References > 0)
        return;
    // A skeleton not found here has not been released by its owner, and stays alive with no
    // references.
    auto found = std::find(m_ReleasedSkeletons.begin(), m_ReleasedSkeletons.end(), skeleton);
    if (found != m_ReleasedSkeletons.end())
    {
        m_ReleasedSkeletons.erase(found);
        delete skeleton;
    }
}
