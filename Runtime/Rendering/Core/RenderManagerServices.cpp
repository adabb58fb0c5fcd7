/*
 * Fallback answers for camera and window queries that nothing overrides: both report the missing
 * service, then return a default value.
 */
#include "Runtime/Rendering/Core/RenderManagerServices.h"

RenderManagerServices::~RenderManagerServices() = default;

Rectf RenderManagerServices::GetWindowRect() const
{
    ReportMissing("GetWindowRect");
    return Rectf();
}

bool RenderManagerServices::GetCurrentCameraPixelRect(Rectf&) const
{
    ReportMissing("GetCurrentCameraPixelRect");
    return false;
}
