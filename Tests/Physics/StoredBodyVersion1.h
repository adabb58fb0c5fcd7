#pragma once
// The stored layout of a rigid body of version 1, whose one bool froze
// rotation: the rigid body tests and the record fuzz target read it through
// this tree, the fuzz seeds write it.

#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>

// The stored layout of a rigid body of version 1 (one bool froze rotation).
struct StoredBodyVersion1
{
    PPtr<Object> gameObject;
    float mass = 1, drag = 0, angularDrag = 0.05f;
    bool useGravity = true, isKinematic = false;
    uint8_t interpolate = 0;
    bool freezeRotation = true;
    int collisionDetection = 0;

    static const char* GetTypeString() { return "Rigidbody"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(mass, "m_Mass");
        transfer.Transfer(drag, "m_Drag");
        transfer.Transfer(angularDrag, "m_AngularDrag");
        transfer.Transfer(useGravity, "m_UseGravity");
        transfer.Transfer(isKinematic, "m_IsKinematic");
        transfer.Transfer(interpolate, "m_Interpolate");
        transfer.Align();
        transfer.Transfer(freezeRotation, "m_FreezeRotation");
        transfer.Align();
        transfer.Transfer(collisionDetection, "m_CollisionDetection");
    }
};
