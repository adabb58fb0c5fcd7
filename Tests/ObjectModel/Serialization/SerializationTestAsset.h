#pragma once
// A small asset class that serializes through every back-end, under the class
// ID of Flare (a NamedObject class whose own code is not part of this
// subsystem), so that objects can be written, read and described through
// their virtual transfer entries.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <vector>

class SerializationTestAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(SerializationTestAsset, NamedObject, ClassID(Flare))
    DECLARE_OBJECT_SERIALIZE()
public:
    SerializationTestAsset(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;

    SInt32 m_Count;
    float m_Scale;
    bool m_Enabled;
    EngineString m_Text;
    std::vector<SInt32> m_Values;
    dynamic_array<float> m_Samples;

protected:
    ~SerializationTestAsset() override;
};
