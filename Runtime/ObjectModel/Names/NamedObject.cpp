#include "Runtime/ObjectModel/Names/NamedObject.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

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
