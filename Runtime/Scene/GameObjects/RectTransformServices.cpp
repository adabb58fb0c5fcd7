/*
 * Fallbacks used when no user-interface layer overrides them: reads stay silent, while both writes
 * leave the transform untouched and log one shared error.
 */
#include "Runtime/Scene/GameObjects/RectTransformServices.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

namespace
{
void ReportMissingLayer()
{
    ErrorString("A RectTransform was changed, but no user-interface layer is installed to lay it out.");
}
} // namespace

RectTransformServices::~RectTransformServices() = default;

bool RectTransformServices::GetAnchoredPosition(Transform&, Vector2f&)
{
    // The output vector stays unwritten, so callers must check the result first.
    return false;
}

void RectTransformServices::SetAnchoredPositionAndUpdateDimensions(Transform&, const Vector2f&)
{
    ReportMissingLayer();
}

void RectTransformServices::RecordWorldLayout(Transform&, Vector3f& worldPosition, Rectf& rect)
{
    // With no result to signal failure, both outputs get defined values.
    worldPosition = Vector3f(0.0f, 0.0f, 0.0f);
    rect = Rectf();
}

void RectTransformServices::RestoreWorldLayout(Transform&, const Vector3f&, const Rectf&)
{
    ReportMissingLayer();
}
