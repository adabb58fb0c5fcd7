#pragma once
// What the scene asks of the user-interface layer's RectTransform (class 224,
// a Transform whose pose is an anchored rectangle). The UI layer sits above
// the scene and installs its implementation at start-up:
//
//   RectTransformServices::Install(&s_RectTransformServices);
//
// A RectTransform object exists only when that layer's code is linked and
// registered, so these calls only ever reach the installed services. The
// defaults answer "not a RectTransform" and log when asked to change one.

#include "Runtime/CoreServices/Modules/Service.h"

#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

class Transform;

class RectTransformServices : public Service<RectTransformServices>
{
public:
    static constexpr const char* kServiceName = "The user-interface layer";
    static constexpr const char* kMissingText =
        "The user-interface layout is not built into this program: a RectTransform is placed as a plain Transform";
    virtual ~RectTransformServices();

    // The anchored position of a RectTransform; false when there is none to read.
    virtual bool GetAnchoredPosition(Transform& rectTransform, Vector2f& anchoredPosition);
    // Stores the anchored position and recomputes the rectangle
    // (RectTransform::UpdateDimensions: "OnRectTransformDimensionsChange" when its size changed).
    virtual void SetAnchoredPositionAndUpdateDimensions(Transform& rectTransform, const Vector2f& anchoredPosition);
    // The current world position and layout rectangle (recomputed first when all four values are 0).
    virtual void RecordWorldLayout(Transform& rectTransform, Vector3f& worldPosition, Rectf& rect);
    // After a re-parent that kept the world pose: keeps the recorded size and world position.
    virtual void RestoreWorldLayout(Transform& rectTransform, const Vector3f& worldPosition, const Rectf& rect);
};
