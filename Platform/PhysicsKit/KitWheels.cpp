// Wheels: our own ray-cast wheel. Bullet's ray-cast vehicle takes no tire
// curves and wants a vehicle object around its wheels; here each wheel stands
// alone on its actor and is stepped before the world is.

#include "Platform/PhysicsKit/KitInternal.h"

#include <algorithm>
#include <cmath>

namespace
{
// The nearest solid shape on the suspension's ray that the wheel may touch,
// skipping its own actor.
class WheelRayReport : public NxUserRaycastReport
{
public:
    WheelRayReport(const NxScene& scene, const NxShape& wheel) : m_Scene(scene), m_Wheel(wheel) {}
    bool onHit(const NxRaycastHit& hit) override
    {
        const NxShape& shape = *hit.shape;
        if (&shape.getActor() == &m_Wheel.getActor() || shape.isTrigger() || shape.getType() == NX_SHAPE_WHEEL ||
            !m_Scene.shapesCollide(m_Wheel, shape))
            return true;
        found = hit;
        touched = true;
        return false;
    }

    NxRaycastHit found;
    bool touched = false;

private:
    const NxScene& m_Scene;
    const NxShape& m_Wheel;
};

// The mass a push along direction at point meets in the body (its turning counted).
NxReal EffectiveMass(const btRigidBody& body, const btVector3& point, const btVector3& direction)
{
    const btVector3 arm = (point - body.getCenterOfMassPosition()).cross(direction);
    const btScalar inverse = body.getInvMass() + arm.dot(body.getInvInertiaTensorWorld() * arm);
    return inverse > 0 ? 1.0f / inverse : 0.0f;
}

// The most a tire holds before it slides: its curve's highest point.
NxReal Grip(const NxTireFunctionDesc& curve)
{
    return std::max(0.0f, std::max(curve.extremumValue, curve.asymptoteValue) * curve.stiffnessFactor);
}

// The impulse the tire gives toward the need: all of it while the grip holds,
// else what the curve gives at the slip.
NxReal TireImpulse(const NxTireFunctionDesc& curve, NxReal needed, NxReal slip, NxReal dt)
{
    if (std::fabs(needed) <= Grip(curve) * dt)
        return needed;
    return (needed < 0 ? -1.0f : 1.0f) * std::min(std::fabs(needed), curve.forceAt(slip) * dt);
}

NxReal Sign(NxReal value)
{
    return value < 0 ? -1.0f : 1.0f;
}

// Extreme settings may overflow; nothing that is not finite reaches the library.
void Push(btRigidBody& body, const NxVec3& direction, NxReal impulse, const btVector3& relative)
{
    if (NxIsFinite(impulse) && impulse != 0)
        body.applyImpulse(ToBt(direction) * impulse, relative);
}

NxVec3 Column(const NxMat33& m, int column)
{
    NxVec3 result(m(0, column), m(1, column), m(2, column));
    result.normalize();
    return result;
}

NxVec3 AlongSurface(const NxVec3& direction, const NxVec3& normal)
{
    NxVec3 result = direction - normal * normal.dot(direction);
    if (result.magnitudeSquared() < 1e-12f)
        return direction;
    result.normalize();
    return result;
}
} // namespace

bool NxTireFunctionDesc::isValid() const
{
    // Any finite curve: a crossed or negative one still gives a force (forceAt).
    return NxIsFinite(extremumSlip) && NxIsFinite(extremumValue) && NxIsFinite(asymptoteSlip) &&
           NxIsFinite(asymptoteValue) && NxIsFinite(stiffnessFactor);
}

NxReal NxTireFunctionDesc::forceAt(NxReal slip) const
{
    const NxReal x = std::fabs(slip);
    NxReal value;
    if (x < extremumSlip)
    {
        // Steepest at no slip, level at the extremum.
        const NxReal t = x / extremumSlip;
        value = extremumValue * t * (2 - t);
    }
    else if (x < asymptoteSlip)
    {
        const NxReal t = (x - extremumSlip) / (asymptoteSlip - extremumSlip);
        value = extremumValue + (asymptoteValue - extremumValue) * t * t * (3 - 2 * t);
    }
    else
    {
        value = asymptoteValue;
    }
    // A tire never pushes the way it slides.
    return std::max(0.0f, value * stiffnessFactor);
}

bool NxWheelShape::checkValue(bool valid, const char* what) const
{
    if (!valid)
        NX_KIT_ERROR(m_Actor->getScene().getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxWheelShape::%s: invalid value",
                     what);
    return valid;
}

void NxWheelShape::setRadius(NxReal radius)
{
    if (!checkValue(NxIsFinite(radius) && radius > 0, "setRadius"))
        return;
    m_Wheel.radius = radius;
    static_cast<btSphereShape*>(m_Shape)->setUnscaledRadius(radius);
}

void NxWheelShape::setSuspensionTravel(NxReal travel)
{
    if (checkValue(NxIsFinite(travel) && travel >= 0, "setSuspensionTravel"))
        m_Wheel.suspensionTravel = travel;
}

void NxWheelShape::setSuspension(const NxSpringDesc& spring)
{
    if (checkValue(spring.isValid(), "setSuspension"))
        m_Wheel.suspension = spring;
}

void NxWheelShape::setLongitudalTireForceFunction(const NxTireFunctionDesc& function)
{
    if (checkValue(function.isValid(), "setLongitudalTireForceFunction"))
        m_Wheel.longitudalTireForceFunction = function;
}

void NxWheelShape::setLateralTireForceFunction(const NxTireFunctionDesc& function)
{
    if (checkValue(function.isValid(), "setLateralTireForceFunction"))
        m_Wheel.lateralTireForceFunction = function;
}

void NxWheelShape::setInverseWheelMass(NxReal inverseMass)
{
    if (checkValue(NxIsFinite(inverseMass) && inverseMass > 0, "setInverseWheelMass"))
        m_Wheel.inverseWheelMass = inverseMass;
}

void NxWheelShape::setMotorTorque(NxReal torque)
{
    if (checkValue(NxIsFinite(torque), "setMotorTorque"))
        m_Wheel.motorTorque = torque;
}

void NxWheelShape::setBrakeTorque(NxReal torque)
{
    if (checkValue(NxIsFinite(torque) && torque >= 0, "setBrakeTorque"))
        m_Wheel.brakeTorque = torque;
}

void NxWheelShape::setSteerAngle(NxReal angle)
{
    if (checkValue(NxIsFinite(angle), "setSteerAngle"))
        m_Wheel.steerAngle = angle;
}

void NxWheelShape::setAxleSpeed(NxReal speed)
{
    if (checkValue(NxIsFinite(speed), "setAxleSpeed"))
        m_AxleSpeed = speed;
}

NxShape* NxWheelShape::getContact(NxWheelContactData& data) const
{
    if (!m_Touched)
        return nullptr;
    data = m_Contact;
    return m_Touched;
}

void NxWheelShape::step(NxReal dt)
{
    NxActor& actor = *m_Actor;
    btRigidBody* body = actor.rigidBody();
    if (!body || !actor.canSimulate())
        return;
    const NxReal radius = m_Wheel.radius;
    // The wheel as a ring of its mass at the rim.
    const NxReal wheelMass = 1.0f / m_Wheel.inverseWheelMass;
    const NxReal wheelInertia = wheelMass * radius * radius;
    // A parked body sleeps with its wheels as they were; a motor wakes it.
    if (!body->isActive())
    {
        if (m_Wheel.motorTorque == 0)
            return;
        actor.wakeUp();
    }
    m_AxleSpeed += m_Wheel.motorTorque / wheelInertia * dt;
    if (!NxIsFinite(m_AxleSpeed))
        m_AxleSpeed = 0;

    const NxMat34 pose = getGlobalPose();
    const NxVec3 up = Column(pose.M, 1);
    const NxVec3 straight = Column(pose.M, 2);
    const NxReal c = std::cos(m_Wheel.steerAngle), s = std::sin(m_Wheel.steerAngle);
    const NxVec3 forward = straight * c + up.cross(straight) * s;
    const NxVec3 side = up.cross(forward);

    const NxReal travel = m_Wheel.suspensionTravel;
    NxRay ray;
    ray.orig = pose.t;
    ray.dir = -up;
    WheelRayReport report(actor.getScene(), *this);
    actor.getScene().raycastAllShapes(ray, report, NX_ALL_SHAPES, 0xffffffff, travel + radius);
    if (!report.touched)
    {
        m_Touched = nullptr;
        m_LastCompression = -1;
        // In the air the brake only stops the wheel.
        const NxReal brake = m_Wheel.brakeTorque / wheelInertia * dt;
        m_AxleSpeed = std::fabs(m_AxleSpeed) <= brake ? 0 : m_AxleSpeed - Sign(m_AxleSpeed) * brake;
        return;
    }
    const NxRaycastHit& hit = report.found;
    const NxReal compression = std::min(travel, std::max(0.0f, travel + radius - hit.distance));
    NxReal force = m_Wheel.suspension.spring * (compression - m_Wheel.suspension.targetValue * travel);
    if (m_LastCompression >= 0)
        force += m_Wheel.suspension.damper * (compression - m_LastCompression) / dt;
    force = std::max(0.0f, force);
    m_LastCompression = compression;

    const btVector3 point = ToBt(hit.worldImpact);
    Push(*body, up, force * dt, point - body->getCenterOfMassPosition());

    const NxVec3 normal = hit.worldNormal;
    const NxVec3 along = AlongSurface(forward, normal);
    const NxVec3 across = AlongSurface(side, normal);
    const btVector3 relative = point - body->getCenterOfMassPosition();

    // Sideways: the tire pushes against the sliding, never past stopping it.
    const NxReal lateralSlip = ToNx(body->getVelocityInLocalPoint(relative)).dot(across);
    const NxReal lateralImpulse = TireImpulse(m_Wheel.lateralTireForceFunction,
                                              -EffectiveMass(*body, point, ToBt(across)) * lateralSlip, lateralSlip, dt);
    Push(*body, across, lateralImpulse, relative);

    // Along: the rim and the ground meet through the tire. When its grip can
    // hold them together they end at one speed (the brake taking its share of
    // the momentum); else the tire gives what its curve gives at the slip and
    // the brake works on the wheel alone.
    const NxReal bodyMass = EffectiveMass(*body, point, ToBt(along));
    const NxReal groundSpeed = ToNx(body->getVelocityInLocalPoint(relative)).dot(along);
    const NxReal rimSpeed = m_AxleSpeed * radius;
    const NxReal longitudalSlip = rimSpeed - groundSpeed;
    const NxReal brakeImpulse = m_Wheel.brakeTorque / radius * dt;
    const NxReal momentum = bodyMass * groundSpeed + wheelMass * rimSpeed;
    const NxReal common = std::fabs(momentum) <= brakeImpulse
                              ? 0.0f
                              : (momentum - Sign(momentum) * brakeImpulse) / (bodyMass + wheelMass);
    const NxReal needed = bodyMass * (common - groundSpeed);
    const NxReal longitudalImpulse =
        TireImpulse(m_Wheel.longitudalTireForceFunction, needed, longitudalSlip, dt);
    if (longitudalImpulse == needed)
    {
        m_AxleSpeed = common / radius;
    }
    else
    {
        const NxReal rim = rimSpeed - longitudalImpulse / wheelMass;
        const NxReal brake = brakeImpulse / wheelMass;
        m_AxleSpeed = (std::fabs(rim) <= brake ? 0 : rim - Sign(rim) * brake) / radius;
    }
    Push(*body, along, longitudalImpulse, relative);
    if (!NxIsFinite(m_AxleSpeed))
        m_AxleSpeed = 0;

    m_Touched = hit.shape;
    m_Contact.contactPoint = hit.worldImpact;
    m_Contact.contactNormal = normal;
    m_Contact.longitudalDirection = along;
    m_Contact.lateralDirection = across;
    m_Contact.contactForce = force;
    m_Contact.longitudalSlip = longitudalSlip;
    m_Contact.lateralSlip = lateralSlip;
    m_Contact.longitudalImpulse = longitudalImpulse;
    m_Contact.lateralImpulse = lateralImpulse;
    m_Contact.otherShapeMaterialIndex = hit.materialIndex;
    m_Contact.contactPosition = travel - compression;
}
