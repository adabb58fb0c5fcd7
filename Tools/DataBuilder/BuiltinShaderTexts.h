#pragma once
// The texts of the player's own shaders, which the built-in resource files
// carry: the error, clear and blit-copy shaders in the default resources at
// the built-in table's IDs, and the "Diffuse" shader (a fixed-function
// vertex-lit pass and a GLSL forward-base pass) and the additive
// "Particles/Additive" in the extra resources, which a game's script mapper
// lists so that the default material and scripts' Shader.Find find them.

#include <cstdint>
#include <string>

namespace databuilder
{
struct BuiltinShaderText
{
    // The built-in resource file it goes into (BuiltinResourceFiles.h).
    const char* file;
    int64_t pathID;
    const char* name;
    const char* text;
    // The engine looks it up by its shader name through the game's script
    // mapper, which then lists it (as "@builtin:" + name).
    bool byName = false;
};

// Every built-in shader, default resources first; count gets how many.
const BuiltinShaderText* GetBuiltinShaderTexts(int* count);
// By object name ("Internal-ErrorShader", "Diffuse"); null when there is none.
const BuiltinShaderText* FindBuiltinShaderText(const char* name);

// "Sprites-Default.shader" of the default resources, which "Sprites-Default.mat" uses.
extern const char* const kSpritesDefaultShaderText;

// The description name of the built-in "Diffuse" shader object, for references ("@" + it).
extern const char* const kBuiltinDiffuseShaderObject;
// The description name of a built-in shader the script mapper lists ("builtin:" + its name).
std::string BuiltinShaderObjectName(const BuiltinShaderText& shader);
} // namespace databuilder
