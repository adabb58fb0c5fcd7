#pragma once
// Shapes: the geometry of an actor, each with its pose in the actor's frame,
// its collision group, flags and material. Boxes take half extents; a capsule
// lies along its local Y axis, its height the distance between the centres of
// its two ends.
//
//   NxCapsuleShapeDesc capsule;
//   capsule.radius = 0.5f;
//   capsule.height = 1.0f;
//   capsule.group = 8;                        // the game object's layer
//   capsule.shapeFlags |= NX_TRIGGER_ENABLE;   // reports overlaps, takes no contacts
//   NxShape* shape = actor->createShape(capsule);
//   shape->isCapsule()->setHeight(2.0f);

#include "Platform/PhysicsKit/NxFoundation.h"

class NxActor;
class NxBoxShape;
class NxCapsuleShape;
class NxCCDSkeleton;
class NxConvexMesh;
class NxConvexShape;
class NxScene;
class NxShape;
class NxSphereShape;
class NxTriangleMesh;
class NxTriangleMeshShape;
class NxWheelShape;
class btCollisionObject;
class btCollisionShape;

enum NxShapeType
{
    NX_SHAPE_PLANE = 0,
    NX_SHAPE_SPHERE = 1,
    NX_SHAPE_BOX = 2,
    NX_SHAPE_CAPSULE = 3,
    NX_SHAPE_WHEEL = 4,
    NX_SHAPE_CONVEX = 5,
    NX_SHAPE_MESH = 6,
    NX_SHAPE_HEIGHTFIELD = 7,
};

enum NxShapeFlag
{
    NX_TRIGGER_ON_ENTER = 1 << 0,
    NX_TRIGGER_ON_LEAVE = 1 << 1,
    NX_TRIGGER_ON_STAY = 1 << 2,
    NX_TRIGGER_ENABLE = NX_TRIGGER_ON_ENTER | NX_TRIGGER_ON_LEAVE | NX_TRIGGER_ON_STAY,
    NX_SF_VISUALIZATION = 1 << 3,
    NX_SF_DISABLE_COLLISION = 1 << 4,
    NX_SF_FEATURE_INDICES = 1 << 5,
    NX_SF_DISABLE_RAYCASTING = 1 << 6,
    NX_SF_POINT_CONTACT_FORCE = 1 << 7,
    NX_SF_DYNAMIC_DYNAMIC_CCD = 1 << 13,
    NX_SF_DISABLE_SCENE_QUERIES = 1 << 14,
};

// What a ray hit of a shape reports.
class NxRaycastHit
{
public:
    NxShape* shape = nullptr;
    NxVec3 worldImpact;
    NxVec3 worldNormal;
    NxU32 faceID = 0;
    NxU32 internalFaceID = 0;
    NxReal distance = 0;
    NxReal u = 0, v = 0;
    NxMaterialIndex materialIndex = 0;
    NxU32 flags = 0;
};

class NxShapeDesc
{
public:
    virtual ~NxShapeDesc() = default;
    NxShapeType getType() const { return m_Type; }

    NxMat34 localPose;
    NxU32 shapeFlags = NX_SF_VISUALIZATION;
    NxCollisionGroup group = 0;
    NxMaterialIndex materialIndex = 0;
    NxCCDSkeleton* ccdSkeleton = nullptr;
    NxReal density = 1;
    NxReal mass = -1;
    NxReal skinWidth = -1;
    void* userData = nullptr;
    const char* name = nullptr;

    // A finite pose, a group below 32, and the kind's own sizes.
    virtual bool isValid() const;

protected:
    explicit NxShapeDesc(NxShapeType type) : m_Type(type) {}

private:
    NxShapeType m_Type;
};

class NxBoxShapeDesc : public NxShapeDesc
{
public:
    NxBoxShapeDesc() : NxShapeDesc(NX_SHAPE_BOX) {}
    NxVec3 dimensions;  // half extents, each at least 0
    bool isValid() const override;
};

class NxSphereShapeDesc : public NxShapeDesc
{
public:
    NxSphereShapeDesc() : NxShapeDesc(NX_SHAPE_SPHERE) {}
    NxReal radius = 1;  // at least 0
    bool isValid() const override;
};

// A swept capsule stands for the segment between its ends (a ray): made with
// a radius of almost nothing, it takes no part in its actor's mass.
enum NxCapsuleShapeFlag
{
    NX_SWEPT_SHAPE = 1,
};

class NxCapsuleShapeDesc : public NxShapeDesc
{
public:
    NxCapsuleShapeDesc() : NxShapeDesc(NX_SHAPE_CAPSULE) {}
    NxReal radius = 1;  // at least 0
    NxReal height = 1;  // at least 0; the ends are not counted
    NxU32 flags = 0;    // NxCapsuleShapeFlag
    bool isValid() const override;
};

// A shape over a triangle mesh; meshFlags takes NX_MESH_SMOOTH_SPHERE_COLLISIONS.
class NxTriangleMeshShapeDesc : public NxShapeDesc
{
public:
    NxTriangleMeshShapeDesc() : NxShapeDesc(NX_SHAPE_MESH) {}
    NxTriangleMesh* meshData = nullptr;
    NxU32 meshFlags = 0;
    bool isValid() const override;
};

class NxConvexShapeDesc : public NxShapeDesc
{
public:
    NxConvexShapeDesc() : NxShapeDesc(NX_SHAPE_CONVEX) {}
    NxConvexMesh* meshData = nullptr;
    NxU32 meshFlags = 0;
    bool isValid() const override;
};

// A wheel: a ray down the shape's -Y by the suspension travel plus the
// radius, stepped before each simulation. It takes no contacts and no part in
// its actor's mass; it pushes its actor's body with the suspension's spring
// and damper and with tire forces along its +Z (turned by the steer angle
// about Y) and +X.
// A tire's force against its slip: rising from 0 to the extremum, easing to
// the asymptote, then level; every value times the stiffness factor.
class NxTireFunctionDesc
{
public:
    NxReal extremumSlip = 1;
    NxReal extremumValue = 0.02f;
    NxReal asymptoteSlip = 2;
    NxReal asymptoteValue = 0.01f;
    NxReal stiffnessFactor = 1000000;
    bool isValid() const;
    // The size of the force at a slip of either sign, at least 0.
    NxReal forceAt(NxReal slip) const;
};

enum NxWheelShapeFlags
{
    NX_WF_WHEEL_AXIS_CONTACT_NORMAL = 1 << 0,
    NX_WF_INPUT_LAT_SLIPVELOCITY = 1 << 1,
    NX_WF_INPUT_LNG_SLIPVELOCITY = 1 << 2,
    NX_WF_UNSCALED_SPRING_BEHAVIOR = 1 << 3,
    NX_WF_AXLE_SPEED_OVERRIDE = 1 << 4,
};

class NxWheelShapeDesc : public NxShapeDesc
{
public:
    NxWheelShapeDesc() : NxShapeDesc(NX_SHAPE_WHEEL) {}
    NxReal radius = 1;
    NxReal suspensionTravel = 1;
    NxSpringDesc suspension;
    NxTireFunctionDesc longitudalTireForceFunction;
    NxTireFunctionDesc lateralTireForceFunction;
    NxReal inverseWheelMass = 1;
    NxU32 wheelFlags = 0;
    NxReal motorTorque = 0;
    NxReal brakeTorque = 0;
    NxReal steerAngle = 0;  // radians about the shape's Y
    bool isValid() const override;
};

// What a wheel touched in its last step. Slips are velocities (metres per second).
struct NxWheelContactData
{
    NxVec3 contactPoint;
    NxVec3 contactNormal;
    NxVec3 longitudalDirection;
    NxVec3 lateralDirection;
    NxReal contactForce = 0;
    NxReal longitudalSlip = 0;
    NxReal lateralSlip = 0;
    NxReal longitudalImpulse = 0;
    NxReal lateralImpulse = 0;
    NxMaterialIndex otherShapeMaterialIndex = 0;
    NxReal contactPosition = 0;  // the suspension's extension from full compression
};

class NxShape
{
public:
    NxActor& getActor() const { return *m_Actor; }
    NxShapeType getType() const { return m_Type; }
    NxBoxShape* isBox();
    NxSphereShape* isSphere();
    NxCapsuleShape* isCapsule();
    NxTriangleMeshShape* isTriangleMesh();
    NxConvexShape* isConvexMesh();
    NxWheelShape* isWheel();

    void setGroup(NxCollisionGroup group);
    NxCollisionGroup getGroup() const { return m_Group; }
    // Changing the trigger bits moves the shape in or out of its actor's body.
    void setFlag(NxShapeFlag flag, bool value);
    bool getFlag(NxShapeFlag flag) const { return (m_Flags & flag) != 0; }
    NxU32 getFlags() const { return m_Flags; }
    bool isTrigger() const { return (m_Flags & NX_TRIGGER_ENABLE) != 0; }

    // Pose in the actor's frame; the global forms go through the actor's pose.
    void setLocalPose(const NxMat34& pose);
    void setLocalPosition(const NxVec3& position);
    NxMat34 getLocalPose() const { return m_LocalPose; }
    NxVec3 getLocalPosition() const { return m_LocalPose.t; }
    void setGlobalPose(const NxMat34& pose);
    void setGlobalPosition(const NxVec3& position);
    NxMat34 getGlobalPose() const;
    NxVec3 getGlobalPosition() const { return getGlobalPose().t; }

    void setMaterial(NxMaterialIndex index) { m_Material = index; }
    NxMaterialIndex getMaterial() const { return m_Material; }

    // The shape keeps the skeleton until it is replaced or the shape goes.
    void setCCDSkeleton(NxCCDSkeleton* skeleton);
    NxCCDSkeleton* getCCDSkeleton() const { return m_Skeleton; }

    // The exact world box of the geometry (no margins).
    void getWorldBounds(NxBounds3& bounds) const;
    // This shape alone against the ray, up to maxDistance; the ray's direction is unit length.
    bool raycast(const NxRay& ray, NxReal maxDistance, NxU32 hintFlags, NxRaycastHit& hit, bool firstHit) const;
    // Whether the geometry meets the sphere or capsule (touching counts).
    bool checkOverlapSphere(const NxSphere& sphere) const;
    bool checkOverlapCapsule(const NxCapsule& capsule) const;

    void* userData = nullptr;
    const char* getName() const { return m_Name; }
    void setName(const char* name) { m_Name = name; }

    // ---- Inside the kit.
    btCollisionShape* collisionShape() const { return m_Shape; }
    btCollisionObject* triggerObject() const { return m_TriggerObject; }
    // Places the trigger object at the shape's world pose.
    void placeTrigger();
    // The volume of the geometry and its inertia at unit density about its own centre.
    NxReal volume() const;
    NxVec3 unitInertia() const;
    // The centre of the geometry's volume in the shape's frame.
    NxVec3 volumeCentre() const;
    NxTriangleMesh* triangleMesh() const { return m_TriangleMesh; }
    NxConvexMesh* convexMesh() const { return m_ConvexMesh; }
    bool usesSmoothSphereCollisions() const;

protected:
    friend class NxActor;
    NxShape(NxActor& actor, const NxShapeDesc& desc, btCollisionShape* shape);
    virtual ~NxShape();
    void geometryChanged();
    void updateTriggerObject();
    // A mesh shape keeps its mesh referenced while it lives.
    void takeMesh(const NxShapeDesc& desc);
    void dropMesh();

    NxActor* m_Actor;
    NxShapeType m_Type;
    btCollisionShape* m_Shape;
    btCollisionObject* m_TriggerObject = nullptr;
    NxMat34 m_LocalPose;
    NxU32 m_Flags;
    NxCollisionGroup m_Group;
    NxMaterialIndex m_Material;
    NxCCDSkeleton* m_Skeleton = nullptr;
    const char* m_Name;
    // Mesh shapes: the mesh they keep a reference to, and the mesh flags.
    NxTriangleMesh* m_TriangleMesh = nullptr;
    NxConvexMesh* m_ConvexMesh = nullptr;
    NxU32 m_MeshFlags = 0;
};

class NxBoxShape : public NxShape
{
public:
    void setDimensions(const NxVec3& halfExtents);
    NxVec3 getDimensions() const;

private:
    friend class NxActor;
    using NxShape::NxShape;
};

class NxSphereShape : public NxShape
{
public:
    void setRadius(NxReal radius);
    NxReal getRadius() const;

private:
    friend class NxActor;
    using NxShape::NxShape;
};

class NxCapsuleShape : public NxShape
{
public:
    void setDimensions(NxReal radius, NxReal height);
    void setRadius(NxReal radius);
    void setHeight(NxReal height);
    NxReal getRadius() const;
    NxReal getHeight() const;
    NxU32 getFlags() const { return m_CapsuleFlags; }

private:
    friend class NxActor;
    using NxShape::NxShape;
    NxU32 m_CapsuleFlags = 0;
};

class NxTriangleMeshShape : public NxShape
{
public:
    NxTriangleMesh& getTriangleMesh() const { return *m_TriangleMesh; }
    NxU32 getMeshFlags() const { return m_MeshFlags; }
    void saveToDesc(NxTriangleMeshShapeDesc& desc) const;

private:
    friend class NxActor;
    using NxShape::NxShape;
};

class NxConvexShape : public NxShape
{
public:
    NxConvexMesh& getConvexMesh() const { return *m_ConvexMesh; }
    NxU32 getMeshFlags() const { return m_MeshFlags; }
    void saveToDesc(NxConvexShapeDesc& desc) const;

private:
    friend class NxActor;
    using NxShape::NxShape;
};

class NxWheelShape : public NxShape
{
public:
    void setRadius(NxReal radius);
    NxReal getRadius() const { return m_Wheel.radius; }
    void setSuspensionTravel(NxReal travel);
    NxReal getSuspensionTravel() const { return m_Wheel.suspensionTravel; }
    void setSuspension(const NxSpringDesc& spring);
    NxSpringDesc getSuspension() const { return m_Wheel.suspension; }
    void setLongitudalTireForceFunction(const NxTireFunctionDesc& function);
    NxTireFunctionDesc getLongitudalTireForceFunction() const { return m_Wheel.longitudalTireForceFunction; }
    void setLateralTireForceFunction(const NxTireFunctionDesc& function);
    NxTireFunctionDesc getLateralTireForceFunction() const { return m_Wheel.lateralTireForceFunction; }
    void setInverseWheelMass(NxReal inverseMass);
    NxReal getInverseWheelMass() const { return m_Wheel.inverseWheelMass; }
    void setWheelFlags(NxU32 flags) { m_Wheel.wheelFlags = flags; }
    NxU32 getWheelFlags() const { return m_Wheel.wheelFlags; }
    void setMotorTorque(NxReal torque);
    NxReal getMotorTorque() const { return m_Wheel.motorTorque; }
    void setBrakeTorque(NxReal torque);
    NxReal getBrakeTorque() const { return m_Wheel.brakeTorque; }
    void setSteerAngle(NxReal angle);
    NxReal getSteerAngle() const { return m_Wheel.steerAngle; }
    // Radians per second, positive rolling along +Z.
    void setAxleSpeed(NxReal speed);
    NxReal getAxleSpeed() const { return m_AxleSpeed; }
    // The shape touched in the last step (its contact into data), or null.
    NxShape* getContact(NxWheelContactData& data) const;

    // ---- Inside the kit: one step of the suspension and the tires.
    void step(NxReal elapsedTime);
    void forgetTouched(const NxShape& shape)
    {
        if (m_Touched == &shape)
            m_Touched = nullptr;
    }

private:
    friend class NxActor;
    using NxShape::NxShape;
    bool checkValue(bool valid, const char* what) const;

    NxWheelShapeDesc m_Wheel;
    NxReal m_AxleSpeed = 0;
    NxShape* m_Touched = nullptr;
    NxWheelContactData m_Contact;
    NxReal m_LastCompression = -1;  // below 0: not touching in the last step
};

inline NxWheelShape* NxShape::isWheel()
{
    return m_Type == NX_SHAPE_WHEEL ? static_cast<NxWheelShape*>(this) : nullptr;
}
inline NxTriangleMeshShape* NxShape::isTriangleMesh()
{
    return m_Type == NX_SHAPE_MESH ? static_cast<NxTriangleMeshShape*>(this) : nullptr;
}
inline NxConvexShape* NxShape::isConvexMesh()
{
    return m_Type == NX_SHAPE_CONVEX ? static_cast<NxConvexShape*>(this) : nullptr;
}
inline NxBoxShape* NxShape::isBox()
{
    return m_Type == NX_SHAPE_BOX ? static_cast<NxBoxShape*>(this) : nullptr;
}
inline NxSphereShape* NxShape::isSphere()
{
    return m_Type == NX_SHAPE_SPHERE ? static_cast<NxSphereShape*>(this) : nullptr;
}
inline NxCapsuleShape* NxShape::isCapsule()
{
    return m_Type == NX_SHAPE_CAPSULE ? static_cast<NxCapsuleShape*>(this) : nullptr;
}
