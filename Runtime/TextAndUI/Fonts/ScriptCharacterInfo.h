#pragma once
// A glyph record as scripts' CharacterInfo lays it out (52 bytes): the font's
// own record's first 48 bytes, then size, style and flipped.

#include "Runtime/CoreServices/Math/Rectf.h"

#include <cstdint>

struct ScriptCharacterInfo
{
    int32_t index;
    Rectf uv;
    Rectf vert;
    float width;
    int32_t size;
    int32_t style;
    bool flipped;
};
static_assert(sizeof(ScriptCharacterInfo) == 52, "the managed CharacterInfo's layout");
