/*
 * Fallback answers for when no render manager is installed: each query reports its name through
 * ReportMissing, then returns an empty rect or false, leaving output parameters unwritten.
 */
#include "Runtime/RenderingCore/RenderManagerServices.h"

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

bool RenderManagerServices::GetCurrentCameraMatrices(Matrix4x4f&, Matrix4x4f&) const
{
    ReportMissing("GetCurrentCameraMatrices");
    return false;
}
