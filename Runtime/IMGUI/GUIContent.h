#pragma once
// What a control shows: a text, an image and a tooltip. Scripts hand their
// content objects over as one of these (the bindings fill a shared temporary).

#include "Runtime/TextAndUI/Text/UTF16String.h"

class Texture;

struct GUIContent
{
    UTF16String text;
    UTF16String tooltip;
    Texture* image = nullptr;
};
