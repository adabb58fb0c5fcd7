#pragma once
// The texts of the player's own shaders, which the built-in resource files
// carry: the error, clear and blit-copy shaders in the default resources at
// the built-in table's IDs, and the "Diffuse" shader (a fixed-function
// vertex-lit pass and a GLSL forward-base pass) in the extra resources,
// which a game's script mapper lists so that the default material finds it.

#include <cstdint>

namespace databuilder
{
struct BuiltinShaderText
{
    // The built-in resource file it goes into (BuiltinResourceFiles.h).
    const char* file;
    int64_t pathID;
    const char* name;
    const char* text;
};

// Every built-in shader, default resources first; count gets how many.
const BuiltinShaderText* GetBuiltinShaderTexts(int* count);
// By object name ("Internal-ErrorShader", "Diffuse"); null when there is none.
const BuiltinShaderText* FindBuiltinShaderText(const char* name);

// The description name of the built-in "Diffuse" shader object, for references ("@" + it).
extern const char* const kBuiltinDiffuseShaderObject;
} // namespace databuilder
