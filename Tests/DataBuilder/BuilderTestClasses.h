#pragma once
// An asset class with code, under the class ID of TextAsset, for the data
// builder's tests of objects made from class code. Only in this test program.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <vector>

class BuilderTextAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(BuilderTextAsset, NamedObject, ClassID(TextAsset))
    DECLARE_OBJECT_SERIALIZE()
public:
    BuilderTextAsset(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;

    EngineString m_Script;
    SInt32 m_Count;
    float m_Scale;
    bool m_Enabled;
    std::vector<Vector3f> m_Points;
    PPtr<Object> m_Target;

protected:
    ~BuilderTextAsset() override;
};
