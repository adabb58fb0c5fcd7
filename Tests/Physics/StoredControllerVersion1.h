#pragma once
// The stored layout of a character controller of version 1, whose slope
// limit could be steeper than 45 degrees: the controller tests and the record
// fuzz target read it through this tree, the fuzz seeds write it.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/References/PPtr.h"

struct StoredControllerVersion1
{
    PPtr<Object> gameObject;
    float height = 2, radius = 0.3f, slopeLimit = 60, stepOffset = 0.3f, skinWidth = 0.08f, minMoveDistance = 0;
    Vector3f center = Vector3f(0, 0, 0);

    static const char* GetTypeString() { return "CharacterController"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(height, "m_Height");
        transfer.Transfer(radius, "m_Radius");
        transfer.Transfer(slopeLimit, "m_SlopeLimit");
        transfer.Transfer(stepOffset, "m_StepOffset");
        transfer.Transfer(skinWidth, "m_SkinWidth");
        transfer.Transfer(minMoveDistance, "m_MinMoveDistance");
        transfer.Transfer(center, "m_Center");
    }
};
