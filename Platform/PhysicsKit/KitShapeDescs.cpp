// The shape descriptions' checks. They carry the descriptions' virtual
// tables, which code that fills a description in needs without the rest of
// the kit: the player's way into the kit module compiles this file too
// (Module/KitModule.cpp), so it includes nothing of the library.

#include "Platform/PhysicsKit/NxHeightField.h"
#include "Platform/PhysicsKit/NxShape.h"

namespace
{
bool DescBaseValid(const NxShapeDesc& desc)
{
    return desc.localPose.isFinite() && desc.group < 32 && NxIsFinite(desc.density) && NxIsFinite(desc.mass) &&
           NxIsFinite(desc.skinWidth);
}

bool Finite(NxReal value)
{
    return NxIsFinite(value);
}
} // namespace

bool NxShapeDesc::isValid() const
{
    return DescBaseValid(*this);
}

bool NxBoxShapeDesc::isValid() const
{
    return DescBaseValid(*this) && dimensions.isFinite() && dimensions.x >= 0 && dimensions.y >= 0 &&
           dimensions.z >= 0;
}

bool NxSphereShapeDesc::isValid() const
{
    return DescBaseValid(*this) && NxIsFinite(radius) && radius >= 0;
}

bool NxCapsuleShapeDesc::isValid() const
{
    return DescBaseValid(*this) && NxIsFinite(radius) && NxIsFinite(height) && radius >= 0 && height >= 0;
}

bool NxTriangleMeshShapeDesc::isValid() const
{
    return NxShapeDesc::isValid() && meshData != nullptr;
}

bool NxConvexShapeDesc::isValid() const
{
    return NxShapeDesc::isValid() && meshData != nullptr;
}

bool NxHeightFieldShapeDesc::isValid() const
{
    return NxShapeDesc::isValid() && heightField && Finite(heightScale) && Finite(rowScale) &&
           Finite(columnScale) && heightScale > 0 && rowScale > 0 && columnScale > 0;
}

bool NxWheelShapeDesc::isValid() const
{
    return NxShapeDesc::isValid() && NxIsFinite(radius) && radius > 0 && NxIsFinite(suspensionTravel) &&
           suspensionTravel >= 0 && suspension.isValid() && longitudalTireForceFunction.isValid() &&
           lateralTireForceFunction.isValid() && NxIsFinite(inverseWheelMass) && inverseWheelMass > 0 &&
           NxIsFinite(motorTorque) && NxIsFinite(brakeTorque) && brakeTorque >= 0 && NxIsFinite(steerAngle);
}
