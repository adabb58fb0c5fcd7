/*
 * Registers the LightProbeGroup class and defines its destructor out of line.
 */
#include "Runtime/Rendering/Lighting/LightProbeGroup.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(LightProbeGroup)

LightProbeGroup::~LightProbeGroup() = default;
