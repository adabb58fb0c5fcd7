#include "Runtime/ObjectModel/Names/NamedObject.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <cstring>

IMPLEMENT_CLASS(NamedObject)

NamedObject::NamedObject(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode)
{
    m_Name.SetEmpty();
}

NamedObject::~NamedObject()
{
    m_Name.Release();
}

const char* NamedObject::GetName() const
{
    const char* text = m_Name.GetText();
    return text ? text : "";
}

void NamedObject::SetName(const char* name)
{
    if (!name)
        name = "";
    if (std::strcmp(name, GetName()) == 0)
        return;
    m_Name.Assign(name, GetMemoryLabel());
}

template <class TransferFunction>
void NamedObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Read into a temporary that starts empty: a name missing from the stored
    // data gives the empty name.
    EngineString name;
    if constexpr (TransferFunction::IsWriting())
        name = GetName();
    transfer.Transfer(name, "m_Name", kMetaFlagHidden);
    if constexpr (TransferFunction::IsReading())
        m_Name.Assign(name.c_str(), GetMemoryLabel());
}

IMPLEMENT_OBJECT_SERIALIZE(NamedObject)
// The data builder writes stored files of the other byte order too.
template void NamedObject::Transfer(StreamedBinaryWrite<true>&);
