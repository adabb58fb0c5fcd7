/*
 * Stores an asset's text and path and serializes both, first cutting text that the loaded runtime
 * cannot turn into a managed string down to plain bytes.
 */
#include "Runtime/Mono/MonoScript/TextAsset.h"

#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(TextAsset)

TextAsset::TextAsset(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

TextAsset::~TextAsset() = default;

void TextAsset::SetScript(const EngineString& text)
{
    SetScriptChecked(text, false);
}

bool TextAsset::SetScriptChecked(const EngineString& text, bool keepInvalid)
{
    m_Script = text;
    // Scripts read the text as a managed string; text the runtime refuses would
    // reach them as nothing at all, so keep what any reader can take.
    if (!IsMonoLoaded() || mono_string_new_wrapper == nullptr)
        return true;
    if (mono_string_new_wrapper(m_Script.c_str()) == nullptr && !keepInvalid)
    {
        EngineString kept;
        // The cast keeps bytes from 128 up from counting as negative where char is signed. A
        // two-byte character such as C3 A9 therefore vanishes whole, and "caf" is left of "café".
        for (char c : text)
            if (static_cast<unsigned char>(c) < 127)
                kept += c;
        m_Script = kept;
    }
    return true;
}

EngineString TextAsset::GetScriptClassName() const
{
    return EngineString();
}

template <class TransferFunction>
void TextAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Script, "m_Script");
    // Text can have any length, so the stream is aligned again before the next field. Changing
    // this order changes the stored layout.
    transfer.Align();
    transfer.Transfer(m_PathName, "m_PathName");
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(TextAsset)
