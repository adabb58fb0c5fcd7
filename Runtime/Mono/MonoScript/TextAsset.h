#pragma once
// TextAsset: an asset that carries a text (or raw bytes) in m_Script, and the
// base of MonoScript. Scripts read the text through its internal calls.
//
//   TextAsset* text = ...;
//   text->SetScript("Hello");       // stored as given when the runtime can make a string of it

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"

class TextAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(TextAsset, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    TextAsset(MemoryLabel label, ObjectCreationMode mode);

    // SetScriptChecked (text, false).
    virtual void SetScript(const EngineString& text);
    // Stores the text. When the scripting runtime is loaded and cannot make a
    // managed string of it (not UTF-8) and keepInvalid is false, only the bytes
    // below 127 are kept, in order, so that scripts can always read it.
    virtual bool SetScriptChecked(const EngineString& text, bool keepInvalid);
    // The script class a text names; empty for a plain text asset.
    virtual EngineString GetScriptClassName() const;

    const EngineString& GetScript() const { return m_Script; }
    const EngineString& GetPathName() const { return m_PathName; }

protected:
    ~TextAsset() override;

    EngineString m_Script;
    EngineString m_PathName;
};
