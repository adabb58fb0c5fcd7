#pragma once
// NamedObject: the base of every asset class. It adds a name, serialized as
// "m_Name" and returned by GetName, held as a SharedString so that the many
// objects carrying the same name share one copy (and the empty name and
// "TextMesh" cost no allocation at all). Its transfer function is the first
// part of every asset class's: "m_Name" as a "string" (meta flag 0x1).

#include "Runtime/ObjectModel/Names/SharedString.h"
#include "Runtime/ObjectModel/Object/EditorExtension.h"

class NamedObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(NamedObject, EditorExtension)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Starts with the empty name.
    NamedObject(MemoryLabel label, ObjectCreationMode mode);

    // Never null.
    const char* GetName() const override;
    // A new text is stored with the object's own memory label; the current text changes nothing.
    void SetName(const char* name) override;

    const SharedString& GetNameSharedString() const { return m_Name; }

protected:
    ~NamedObject() override;

    SharedString m_Name;
};
