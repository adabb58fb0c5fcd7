/*
 * Defines a test object with scalar, string and array fields and one templated Transfer that lists
 * them in stored order. The macros before and after the members connect the class to the registry
 * and to its transfer entries.
 */
#include "Tests/ObjectModel/Serialization/SerializationTestAsset.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(SerializationTestAsset)

SerializationTestAsset::SerializationTestAsset(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Count(0), m_Scale(1.0f), m_Enabled(false), m_Samples(kMemBaseObject)
{
}

SerializationTestAsset::~SerializationTestAsset() = default;

void SerializationTestAsset::Reset()
{
    m_Count = 0;
    m_Scale = 1.0f;
    m_Enabled = false;
    m_Text.clear();
    m_Values.clear();
    m_Samples.clear();
}

template <class TransferFunction>
void SerializationTestAsset::Transfer(TransferFunction& transfer)
{
    // The base part goes first, as it carries the object's name.
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Count, "m_Count");
    transfer.Transfer(m_Scale, "m_Scale");
    transfer.Transfer(m_Enabled, "m_Enabled");
    // Pads after the bool so that the length of m_Text starts aligned.
    transfer.Align();
    transfer.Transfer(m_Text, "m_Text");
    transfer.Transfer(m_Values, "m_Values");
    transfer.Transfer(m_Samples, "m_Samples");
}

IMPLEMENT_OBJECT_SERIALIZE(SerializationTestAsset)
