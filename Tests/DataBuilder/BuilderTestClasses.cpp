/*
 * Gives the test asset its defaults and its one list of serialized fields. The constructor calls
 * Reset, so an object made from code starts with known values, and Transfer visits the fields in
 * stored order for whichever back end it is given.
 */
#include "Tests/DataBuilder/BuilderTestClasses.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(BuilderTextAsset)

BuilderTextAsset::BuilderTextAsset(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    Reset();
}

BuilderTextAsset::~BuilderTextAsset() = default;

void BuilderTextAsset::Reset()
{
    m_Script = "default script";
    m_Count = 3;
    m_Scale = 1.5f;
    m_Enabled = true;
    m_Points.clear();
    m_Target = PPtr<Object>();
}

template <class TransferFunction>
void BuilderTextAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Script, "m_Script");
    transfer.Transfer(m_Count, "m_Count");
    transfer.Transfer(m_Scale, "m_Scale");
    transfer.Transfer(m_Enabled, "m_Enabled");
    // The bool takes one byte; padding after it puts the list that follows back on an aligned
    // offset.
    transfer.Align();
    transfer.Transfer(m_Points, "m_Points");
    transfer.Transfer(m_Target, "m_Target");
}

IMPLEMENT_OBJECT_SERIALIZE(BuilderTextAsset)
