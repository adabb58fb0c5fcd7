#pragma once
// The game's shaders in a description: each a Shader object made from a
// shader text file, and the script mapper that names them (README.md, "shaders").

#include <string>
#include <vector>

namespace databuilder
{
struct ShaderAssetDescription
{
    // The object's name in the description ("@name" refers to it).
    std::string name;
    std::string file;
    // The text: read from source (relative to the description), or given.
    std::string source;
    std::string text;
    // The name the script mapper lists it under; by default the one its text declares.
    std::string shaderName;
    // The shaders its fallback and UsePass lines name, as "@name" references.
    std::vector<std::string> dependencies;
};

struct GameShadersDescription
{
    // A described ScriptMapper object whose map is filled, or else the file a new one goes into.
    std::string mapper;
    std::string mapperFile = "mainData";
    std::vector<ShaderAssetDescription> shaders;
};

// The name after the leading "Shader" keyword of a shader text (comments
// skipped); empty when the text does not start so.
std::string ReadDeclaredShaderName(const std::string& text);
} // namespace databuilder
