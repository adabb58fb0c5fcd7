#pragma once
// The texture script calls' shared rules: the readability rule of the pixel
// calls and the view of a managed array's elements.

#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstdint>

// A texture whose pixels went to the device alone raises, naming the texture.
inline Texture2D& RequireReadableTexture(Texture2D* texture)
{
    if (!texture->GetIsReadable())
        Scripting::RaiseZarvoException("Texture '%s' is not readable, the texture memory can not be accessed from "
                                       "scripts. You can make the texture readable in the Texture Import Settings.",
                                       texture->GetName());
    return *texture;
}

// The first element and the length (0 and null for a null or empty array).
template <typename T>
const T* ArrayElements(ScriptingArrayPtr array, uint32_t& count)
{
    count = array ? Scripting::GetArrayLength(array) : 0;
    return count ? static_cast<const T*>(Scripting::GetArrayElementAddress(array, sizeof(T), 0)) : nullptr;
}
