#include "Tools/DataBuilder/BuiltinShaderTexts.h"

#include "Tools/DataBuilder/BuiltinResourceFiles.h"

#include <cstring>
#include <iterator>

namespace databuilder
{
const char* const kBuiltinDiffuseShaderObject = "builtin:Diffuse";

namespace
{
const BuiltinShaderText kTexts[] = {
    // Stands in for every shader that cannot run: plain magenta, whatever the device.
    {kDefaultResourcesFile, 17, "Internal-ErrorShader",
     "Shader \"Hidden/InternalErrorShader\" {\n"
     "  SubShader {\n"
     "    Pass { Name \"ERROR\" Lighting Off Fog { Mode Off } Color (1, 0, 1, 1) }\n"
     "  }\n"
     "  Fallback Off\n"
     "}\n"},
    // The camera's depth texture: objects whose shader says "RenderType" = "Opaque" write their depth only.
    {kDefaultResourcesFile, 61, "Camera-DepthTexture",
     "Shader \"Hidden/Camera-DepthTexture\" {\n"
     "  SubShader {\n"
     "    Tags { \"RenderType\" = \"Opaque\" }\n"
     "    Pass {\n"
     "      Fog { Mode Off }\n"
     "      Program \"vp\" {\n"
     "        SubProgram \"opengl \" {\n"
     "\"!!GLSL\n"
     "#ifdef VERTEX\n"
     "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n"
     "#endif\n"
     "#ifdef FRAGMENT\n"
     "void main() { gl_FragColor = vec4(0.0); }\n"
     "#endif\n"
     "\"\n"
     "        }\n"
     "      }\n"
     "    }\n"
     "  }\n"
     "  Fallback Off\n"
     "}\n",
     true},
    // The camera's depth-normals texture: the view-space normal in two channels
    // (stereographic), the linear depth (0 at the eye, 1 at the far plane) in the other two.
    {kDefaultResourcesFile, 62, "Camera-DepthNormalTexture",
     "Shader \"Hidden/Camera-DepthNormalTexture\" {\n"
     "  SubShader {\n"
     "    Tags { \"RenderType\" = \"Opaque\" }\n"
     "    Pass {\n"
     "      Fog { Mode Off }\n"
     "      Program \"vp\" {\n"
     "        SubProgram \"opengl \" {\n"
     "\"!!GLSL\n"
     "uniform vec4 _ProjectionParams;\n"
     "varying vec4 normalAndDepth;\n"
     "#ifdef VERTEX\n"
     "void main() {\n"
     "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
     "  normalAndDepth.xyz = normalize(gl_NormalMatrix * gl_Normal);\n"
     "  normalAndDepth.w = -(gl_ModelViewMatrix * gl_Vertex).z * _ProjectionParams.w;\n"
     "}\n"
     "#endif\n"
     "#ifdef FRAGMENT\n"
     "void main() {\n"
     "  vec3 n = normalize(normalAndDepth.xyz);\n"
     "  vec2 encoded = n.xy / (n.z + 1.0) / 1.7777 * 0.5 + 0.5;\n"
     "  vec2 depth = fract(vec2(1.0, 255.0) * normalAndDepth.w);\n"
     "  depth.x -= depth.y / 255.0;\n"
     "  gl_FragColor = vec4(encoded, depth);\n"
     "}\n"
     "#endif\n"
     "\"\n"
     "        }\n"
     "      }\n"
     "    }\n"
     "  }\n"
     "  Fallback Off\n"
     "}\n",
     true},
    // Copies a texture to the target unchanged: image effects and render-texture blits draw with it.
    {kDefaultResourcesFile, 66, "Internal-BlitCopy",
     "Shader \"Hidden/BlitCopy\" {\n"
     "  Properties { _MainTex (\"Texture\", 2D) = \"white\" { } }\n"
     "  SubShader {\n"
     "    Pass {\n"
     "      ZTest Always Cull Off ZWrite Off Lighting Off Fog { Mode Off }\n"
     "      Program \"vp\" {\n"
     "        SubProgram \"opengl \" {\n"
     "\"!!GLSL\n"
     "uniform sampler2D _MainTex;\n"
     "varying vec2 uv;\n"
     "#ifdef VERTEX\n"
     "void main() {\n"
     "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
     "  uv = gl_MultiTexCoord0.xy;\n"
     "}\n"
     "#endif\n"
     "#ifdef FRAGMENT\n"
     "void main() { gl_FragColor = texture2D(_MainTex, uv); }\n"
     "#endif\n"
     "\"\n"
     "        }\n"
     "      }\n"
     "    }\n"
     "  }\n"
     "  // Devices without programs copy through a texture stage.\n"
     "  SubShader {\n"
     "    Pass {\n"
     "      ZTest Always Cull Off ZWrite Off Lighting Off Fog { Mode Off }\n"
     "      SetTexture [_MainTex] { Combine texture }\n"
     "    }\n"
     "  }\n"
     "  Fallback Off\n"
     "}\n"},
    // Clears parts of a target by drawing: colour from the vertices, depth always written.
    {kDefaultResourcesFile, 68, "Internal-Clear",
     "Shader \"Hidden/InternalClear\" {\n"
     "  SubShader {\n"
     "    Pass { ZTest Always Cull Off Lighting Off Fog { Mode Off } ColorMaterial AmbientAndDiffuse }\n"
     "  }\n"
     "  Fallback Off\n"
     "}\n"},
    // What a renderer without a material of its own draws with: a texture
    // times a colour, lit per vertex by the fixed-function lights, or per
    // pixel by the main directional light in the forward path.
    {kBuiltinExtraResourcesFile, 1, "Diffuse",
     "Shader \"Diffuse\" {\n"
     "  Properties {\n"
     "    _Color (\"Main Color\", Color) = (1, 1, 1, 1)\n"
     "    _MainTex (\"Base (RGB)\", 2D) = \"white\" { }\n"
     "  }\n"
     "  SubShader {\n"
     "    Tags { \"RenderType\" = \"Opaque\" }\n"
     "    LOD 200\n"
     "    Pass {\n"
     "      Name \"BASE\"\n"
     "      Tags { \"LightMode\" = \"Vertex\" }\n"
     "      Lighting On\n"
     "      Material { Diffuse [_Color] Ambient [_Color] }\n"
     "      SetTexture [_MainTex] { Combine texture * primary Double, texture * primary }\n"
     "    }\n"
     "    Pass {\n"
     "      Name \"FORWARD\"\n"
     "      Tags { \"LightMode\" = \"ForwardBase\" }\n"
     "      Program \"vp\" {\n"
     "        SubProgram \"opengl \" {\n"
     "\"!!GLSL\n"
     "uniform vec4 _Color;\n"
     "uniform sampler2D _MainTex;\n"
     "uniform vec4 _MainTex_ST;\n"
     "uniform mat4 _Object2World;\n"
     "uniform vec4 _WorldSpaceLightPos0;\n"
     "uniform vec4 _LightColor0;\n"
     "uniform vec4 glstate_lightmodel_ambient;\n"
     "varying vec3 worldNormal;\n"
     "varying vec2 uv;\n"
     "#ifdef VERTEX\n"
     "void main() {\n"
     "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
     "  worldNormal = (_Object2World * vec4(gl_Normal, 0.0)).xyz;\n"
     "  uv = gl_MultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;\n"
     "}\n"
     "#endif\n"
     "#ifdef FRAGMENT\n"
     "void main() {\n"
     "  vec4 albedo = texture2D(_MainTex, uv) * _Color;\n"
     "  float lambert = max(0.0, dot(normalize(worldNormal), _WorldSpaceLightPos0.xyz));\n"
     "  vec3 light = glstate_lightmodel_ambient.rgb * 2.0 + _LightColor0.rgb * (lambert * 2.0);\n"
     "  gl_FragColor = vec4(albedo.rgb * light, albedo.a);\n"
     "}\n"
     "#endif\n"
     "\"\n"
     "        }\n"
     "      }\n"
     "    }\n"
     "  }\n"
     "  Fallback Off\n"
     "}\n",
     true},
};
} // namespace

std::string BuiltinShaderObjectName(const BuiltinShaderText& shader)
{
    return std::string("builtin:") + shader.name;
}

const BuiltinShaderText* GetBuiltinShaderTexts(int* count)
{
    if (count)
        *count = int(std::size(kTexts));
    return kTexts;
}

const BuiltinShaderText* FindBuiltinShaderText(const char* name)
{
    for (const BuiltinShaderText& text : kTexts)
        if (name && std::strcmp(text.name, name) == 0)
            return &text;
    return nullptr;
}
} // namespace databuilder
