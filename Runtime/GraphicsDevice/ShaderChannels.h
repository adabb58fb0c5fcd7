#pragma once
// The vertex channels a mesh can feed to a shader, by index, and their names
// as shader texts write them ("Bind \"texcoord\", ..."): names compare with
// "a"-"z" folded to upper case.

enum ShaderChannel
{
    kShaderChannelNone = -1,
    kShaderChannelVertex = 0,
    kShaderChannelNormal = 1,
    kShaderChannelColor = 2,
    kShaderChannelTexCoord0 = 3,
    kShaderChannelTexCoord1 = 4,
    kShaderChannelTangent = 5,
    kShaderChannelCount = 6,
};

// "VERTEX", "NORMAL", "COLOR", "TEXCOORD", "TEXCOORD1", "TANGENT" in any
// letter case; kShaderChannelNone for any other name and for null.
ShaderChannel GetShaderChannelIndex(const char* name);
