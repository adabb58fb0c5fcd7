#pragma once
// One interaction state of a style: a background image and a text colour.
// Serialized as "GUIStyleState": "m_Background" ("PPtr<Texture2D>") and
// "m_TextColor" ("ColorRGBA").

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstddef>

struct GUIStyleState
{
    // Only 2D textures (cube maps among them) are stored: a render texture has
    // no pixels a style could keep.
    PPtr<Texture2D> background;
    ColorRGBAf textColor = ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f);

    // A background counts only while its reference resolves to a live texture.
    bool HasBackground() const { return background.Get() != nullptr; }

    static const char* GetTypeString() { return "GUIStyleState"; }
    static constexpr bool MightContainPPtr() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 8 + 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferWithTypeString(background, "m_Background", "PPtr<Texture2D>");
        transfer.Transfer(textColor, "m_TextColor");
    }
};
