#pragma once
// Shader texts written here for the scanner's tests, benchmark and fuzz seeds:
// one shader that uses every block kind (properties of each type, categories,
// fixed-function passes with texture stages, fog, stencil, programs with
// sub-programs), and a generator that grows it to a given size with more
// sub-shaders of the same shape.

#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <string>

inline const char* GetSampleShaderHeader()
{
    return "Shader \"Samples/Everything\" {\n"
           "Properties {\n"
           "    _Color (\"Main Color\", Color) = (1, 0.5, .25, 1)\n"
           "    [HDR] _Emission (\"Emission\", Vector) = (0, 0, 0)\n"
           "    [Toggle(USE_FOG)] _Strength (\"Strength\", Float) = -1.5\n"
           "    _Steps (\"Steps\", Int) = 4\n"
           "    _Shininess (\"Shininess\", Range (0.01, 1)) = 0.078125\n"
           "    _MainTex (\"Base (RGB)\", 2D) = \"white\" { TexGen ObjectLinear }\n"
           "    _Cube (\"Reflection\", Cube) = \"_Skybox\" { TexGen CubeReflect }\n"
           "}\n"
           "/* Shared state of every sub-shader below. /* Nested note. */ */\n"
           "Category {\n"
           "    Tags { \"Queue\" = \"Transparent\" RenderType = Opaque }\n"
           "    Cull Off ZWrite On ZTest LEqual\n";
}

// One sub-shader; index varies its names and numbers.
inline std::string GetSampleSubShader(int index)
{
    const std::string n = std::to_string(index);
    return "SubShader {\n"
           "    LOD " + n + "00\n"
           "    Pass {\n"
           "        Name \"Base" + n + "\"\n"
           "        Tags { \"LightMode\" = \"Vertex\" }\n"
           "        Blend SrcAlpha OneMinusSrcAlpha\n"
           "        BlendOp RevSub\n"
           "        ColorMask RGB\n"
           "        AlphaTest Greater [_Cutoff" + n + "]\n"
           "        Offset -1, -" + n + "\n"
           "        Lighting On SeparateSpecular Off\n"
           "        ColorMaterial AmbientAndDiffuse\n"
           "        Material { Diffuse [_Color] Ambient (0.2, 0.2, 0.2, 1) Shininess [_Shininess] }\n"
           "        Fog { Mode Exp2 Color (0.5, 0.5, 0.5, 1) Density 0." + n + " Range 1, 100 }\n"
           "        Stencil { Ref 2 Comp Always Pass Replace ZFail Keep }\n"
           "        BindChannels { Bind \"Vertex\", vertex Bind \"texcoord\", TexCoord0 }\n"
           "        // Texture stages come last.\n"
           "        SetTexture [_MainTex] { ConstantColor [_Color] Combine Texture * Primary Double, Texture }\n"
           "        SetTexture [_Cube] { Combine Previous Lerp (Texture) Constant }\n"
           "    }\n"
           "    Pass {\n"
           "        Tags { \"LightMode\" = \"ForwardBase\" }\n"
           "        Program \"vp\" {\n"
           "            SubProgram \"opengl \" {\n"
           "                Keywords { \"DIRECTIONAL\" \"LIGHTMAP_OFF\" }\n"
           "                Bind \"vertex\" Vertex\n"
           "                Vector 9 [_WorldSpaceLightPos0]\n"
           "                Matrix 5 [_Object2World]\n"
           "                \"!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = ftransform(); }\n#endif\n\"\n"
           "            }\n"
           "            SubProgram \"d3d11 \" {\n"
           "                ConstBuffer \"$Globals\" 64\n"
           "                Vector 16 [_Color]\n"
           "                BindCB \"$Globals\" 0\n"
           "                \"vs_4_0\n eefiecedaaaa" + n + "\"\n"
           "            }\n"
           "        }\n"
           "    }\n"
           "    GrabPass { Name \"Grab" + n + "\" \"_GrabTexture\" }\n"
           "    UsePass \"Samples/Other/BASE\"\n"
           "}\n";
}

inline const char* GetSampleShaderFooter()
{
    return "}\n"
           "Fallback \"Diffuse\"\n"
           "CustomEditor \"SampleEditor\"\n"
           "}\n";
}

// A complete shader of at least targetBytes bytes.
inline std::string MakeSampleShaderText(size_t targetBytes)
{
    std::string text = GetSampleShaderHeader();
    const size_t footer = std::char_traits<char>::length(GetSampleShaderFooter());
    int index = 1;
    do
        text += GetSampleSubShader(index++);
    while (text.size() + footer < targetBytes);
    text += GetSampleShaderFooter();
    return text;
}

// A complete shader of exactly count sub-shaders. Two hold every construct,
// and the seam between sub-shaders, so every cut through a larger text is
// already a cut through this one: the every-prefix tests use it, as they run
// once per byte and cost the square of the length.
inline std::string MakeSampleShaderTextOfSubShaders(int count)
{
    std::string text = GetSampleShaderHeader();
    for (int index = 1; index <= count; ++index)
        text += GetSampleSubShader(index);
    text += GetSampleShaderFooter();
    return text;
}

// text[0..length) in a heap block of exactly that size, so that reading past
// the end is caught by the address sanitizer.
inline std::unique_ptr<char[]> ExactCopy(const std::string& text, size_t length)
{
    std::unique_ptr<char[]> copy(new char[length > 0 ? length : 1]);
    std::memcpy(copy.get(), text.data(), length);
    return copy;
}

// An exact copy of a random start of text (minLength plus up to spread bytes)
// with count bytes overwritten at random; its length in outLength.
inline std::unique_ptr<char[]> DamagedCopy(const std::string& text, std::mt19937& random, size_t minLength,
                                           size_t spread, int count, size_t& outLength)
{
    outLength = minLength + random() % spread;
    std::unique_ptr<char[]> copy = ExactCopy(text, outLength);
    for (int i = 0; i < count; ++i)
        copy[random() % outLength] = static_cast<char>(random() & 0xFF);
    return copy;
}
