/*
 * Builds the ShaderLab source of the built-in shaders as string literals and hands them out
 * through a table with lookup by name. Macros for declarations, vertex movement, surface colour,
 * cut, lighting and shadows are spliced by literal concatenation into GLSL programs, then into
 * passes, then into whole shaders, so a fragment edited once changes the shaders that include it.
 * One GLSL text serves both stages, told apart by VERTEX and FRAGMENT, and its defines must stand
 * before the fragments that test them. The macros expand only where the table's rows use them, so
 * a macro may name another defined further down.
 */
#include "Tools/DataBuilder/BuiltinShaderTexts.h"

#include "Tools/DataBuilder/BuiltinResourceFiles.h"

#include <cstring>
#include <iterator>

namespace databuilder
{
// This is the string BuiltinShaderObjectName returns for the table row named "Diffuse": the prefix
// "builtin:" followed by the row's name. Nothing ties the two together at compile time, so
// renaming that row or changing the prefix there means changing this literal as well; otherwise a
// comparison between this name and a generated one stops matching.
const char* const kBuiltinDiffuseShaderObject = "builtin:Diffuse";

// Flares and halos: a global texture's TEXEL times the vertex colour, added
// onto what is behind, both faces, no depth written; ZTEST says what hides
// them and COMBINE is the same for devices without programs.
#define GLOW_SHADER(NAME, TEXTURE, TEXEL, ZTEST, COMBINE)                                         \
    "Shader \"" NAME "\" {\n"                                                      \
    "  SubShader {\n"                                                              \
    "    Tags { \"Queue\" = \"Transparent\" \"IgnoreProjector\" = \"True\" }\n"       \
    "    Pass {\n"                                                                 \
    "      Blend One One\n"                                                        \
    "      ZTest " ZTEST " Cull Off Lighting Off ZWrite Off Fog { Color (0, 0, 0, 0) }\n" \
    "      Program \"vp\" {\n"                                                      \
    "        SubProgram \"opengl \" {\n"                                              \
    "\"!!GLSL\n"                                                                    \
    "uniform sampler2D " TEXTURE ";\n"                                              \
    "varying vec2 uv;\n"                                                            \
    "varying vec4 color;\n"                                                         \
    "#ifdef VERTEX\n"                                                               \
    "void main() {\n"                                                               \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"                   \
    "  uv = gl_MultiTexCoord0.xy;\n"                                                \
    "  color = gl_Color;\n"                                                         \
    "}\n"                                                                           \
    "#endif\n"                                                                      \
    "#ifdef FRAGMENT\n"                                                             \
    "void main() { gl_FragColor = " TEXEL " * color; }\n"                             \
    "#endif\n"                                                                      \
    "\"\n"                                                                           \
    "        }\n"                                                                   \
    "      }\n"                                                                     \
    "    }\n"                                                                       \
    "  }\n"                                                                         \
    "  SubShader {\n"                                                               \
    "    Tags { \"Queue\" = \"Transparent\" \"IgnoreProjector\" = \"True\" }\n"       \
    "    Pass {\n"                                                                  \
    "      Blend One One\n"                                                         \
    "      ZTest " ZTEST " Cull Off Lighting Off ZWrite Off Fog { Color (0, 0, 0, 0) }\n" \
    "      SetTexture [" TEXTURE "] { " COMBINE " }\n"                              \
    "    }\n"                                                                       \
    "  }\n"                                                                         \
    "  Fallback Off\n"                                                              \
    "}\n"

// The screen-space shadow blurs: one full-screen pass reading the centre and
// eight taps of "_MainTex" at "_BlurOffsets0".."_BlurOffsets7"; PRELUDE runs
// first in the fragment program, TAPS adds the taps to "shadow".
#define SHADOW_BLUR_TAP(WHERE, I) "  shadow += texture2D(_MainTex, " #WHERE " _BlurOffsets" #I ".xy).r;\n"
// Emits the eight lines that add taps 0 to 7 to "shadow". WHERE is turned into text and set
// directly before "_BlurOffsets", so it has to end in an operator: "uv +" gives
// "texture2D(_MainTex, uv + _BlurOffsets0.xy).r", and "uv + turn *" gives "uv + turn *
// _BlurOffsets0.xy", where GLSL multiplies by the matrix first and so turns the offset but not the
// pixel's own coordinate. WHERE may hold no comma outside parentheses, since the text after it
// would land in the second parameter, which is dropped. The callers' trailing comma fills that
// parameter with nothing.
#define SHADOW_BLUR_TAPS(WHERE, UNUSED)                                                                    \
    SHADOW_BLUR_TAP(WHERE, 0) SHADOW_BLUR_TAP(WHERE, 1) SHADOW_BLUR_TAP(WHERE, 2) SHADOW_BLUR_TAP(WHERE, 3) \
    SHADOW_BLUR_TAP(WHERE, 4) SHADOW_BLUR_TAP(WHERE, 5) SHADOW_BLUR_TAP(WHERE, 6) SHADOW_BLUR_TAP(WHERE, 7)
// PRELUDE lands inside main before "shadow" is declared, so it may declare helpers for the taps,
// such as the matrix "turn", but not use "shadow". The sum starts with the centre sample and gains
// eight taps, hence the division by 9: a pixel whose centre and two taps are lit gives 3 / 9,
// about 0.33, and a fully lit one stays at 1. Changing the number of taps means changing the
// divisor too. The second subshader passes the shadow on without blurring. The GLSL sits between
// double quotes in the ShaderLab text, so a program may not contain one itself.
#define SHADOW_BLUR_SHADER(NAME, PRELUDE, TAPS)                                                             \
    "Shader \"" NAME "\" {\n"                                                                               \
    "  SubShader {\n"                                                                                        \
    "    Pass {\n"                                                                                           \
    "      ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"                                              \
    "      Program \"vp\" {\n"                                                                              \
    "        SubProgram \"opengl \" {\n"                                                                    \
    "\"!!GLSL\n"                                                                                            \
    "uniform sampler2D _MainTex;\n"                                                                         \
    "uniform vec4 _BlurOffsets0;\nuniform vec4 _BlurOffsets1;\nuniform vec4 _BlurOffsets2;\n"                 \
    "uniform vec4 _BlurOffsets3;\nuniform vec4 _BlurOffsets4;\nuniform vec4 _BlurOffsets5;\n"                 \
    "uniform vec4 _BlurOffsets6;\nuniform vec4 _BlurOffsets7;\n"                                              \
    "varying vec2 uv;\n"                                                                                    \
    "#ifdef VERTEX\n"                                                                                       \
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; uv = gl_MultiTexCoord0.xy; }\n"    \
    "#endif\n"                                                                                              \
    "#ifdef FRAGMENT\n"                                                                                     \
    "void main() {\n" PRELUDE "  float shadow = texture2D(_MainTex, uv).r;\n" TAPS                            \
    "  gl_FragColor = vec4(shadow / 9.0);\n"                                                                 \
    "}\n"                                                                                                   \
    "#endif\n"                                                                                              \
    "\"\n"                                                                                                  \
    "        }\n"                                                                                            \
    "      }\n"                                                                                              \
    "    }\n"                                                                                                \
    "  }\n"                                                                                                  \
    "  SubShader {\n"                                                                                        \
    "    Pass {\n"                                                                                           \
    "      ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"                                              \
    "      SetTexture [_MainTex] { Combine texture }\n"                                                      \
    "    }\n"                                                                                                \
    "  }\n"                                                                                                  \
    "  Fallback Off\n"                                                                                       \
    "}\n"

// What Diffuse's forward base pass and the terrain's splat pass share: the
// collected screen shadow, the lightmap or the spherical harmonics with the
// sun, declared, carried from the vertex and summed into "light".
#define FORWARD_BASE_SHADOW_DECLS                                                                             \
    "#if defined(SHADOW_SCREEN)\n"                                                                              \
    "uniform sampler2D _ShadowMapTexture;\nuniform vec4 _ScreenParams;\n"                                       \
    "#define SHADOW texture2D(_ShadowMapTexture, gl_FragCoord.xy / _ScreenParams.xy).r\n"                       \
    "#else\n#define SHADOW 1.0\n#endif\n"
// An object's lightmap: a double-range colour at the mesh's second UV set,
// scaled and offset by zarvo_LightmapST.
#define LIGHTMAP_DECLS "uniform sampler2D zarvo_Lightmap;\nuniform vec4 zarvo_LightmapST;\nvarying vec2 lightmapUV;\n"
// Goes inside a vertex main and fills the varying that LIGHTMAP_DECLS declares, so the two must
// appear under the same LIGHTMAP test. With an ST of (0.5, 0.5, 0.5, 0) the mesh's second UV (1,
// 1) becomes (1 * 0.5 + 0.5, 1 * 0.5 + 0) = (1, 0.5): the mesh occupies one quarter of a lightmap
// shared with others. The forward base programs, the deferred final programs and the lit tree
// include this same line, so a lightmapped object finds the same baked texel in those paths.
#define LIGHTMAP_VERTEX "  lightmapUV = gl_MultiTexCoord1.xy * zarvo_LightmapST.xy + zarvo_LightmapST.zw;\n"
// Stands before both mains, because the varyings have to be known to the vertex and the fragment
// stage alike. The LIGHTMAP test must be the same one that FORWARD_BASE_LIGHT_VERTEX and
// FORWARD_BASE_LIGHT_FRAGMENT make, otherwise a varying would be written or read without being
// declared. It already declares "_Object2World" for the unlightmapped case, so the surface
// declarations placed beside it leave that matrix out. SHADOW is not defined here:
// FORWARD_BASE_SHADOW_DECLS has to be included as well, for the fragment part uses it in both
// branches.
#define FORWARD_BASE_LIGHT_DECLS                                                                              \
    "#if defined(LIGHTMAP)\n"                                                                                   \
    LIGHTMAP_DECLS                                                                                              \
    "#else\n"                                                                                                   \
    "uniform mat4 _Object2World;\nuniform vec4 _WorldSpaceLightPos0;\nuniform vec4 _LightColor0;\n"             \
    "uniform vec4 zarvo_SHAr;\nuniform vec4 zarvo_SHAg;\nuniform vec4 zarvo_SHAb;\nuniform vec4 zarvo_SHBr;\n"  \
    "uniform vec4 zarvo_SHBg;\nuniform vec4 zarvo_SHBb;\nuniform vec4 zarvo_SHC;\n"                             \
    "varying vec3 worldNormal;\n"                                                                               \
    "#endif\n"
// The w of 0.0 keeps the matrix's translation out of the normal; with 1.0 an object far from the
// origin would have its normal pulled towards its position. The result is left unnormalized, since
// interpolation across the triangle would shorten it again in any case, and
// FORWARD_BASE_LIGHT_FRAGMENT normalizes it per pixel. It reads gl_Normal directly, so it suits
// surfaces that do not turn their normals; the lit tree, which bends them, computes its own.
#define FORWARD_BASE_LIGHT_VERTEX                                                                             \
    "#if defined(LIGHTMAP)\n"                                                                                   \
    LIGHTMAP_VERTEX                                                                                             \
    "#else\n"                                                                                                   \
    "  worldNormal = (_Object2World * vec4(gl_Normal, 0.0)).xyz;\n"                                             \
    "#endif\n"
// The lightmap's light; a real-time shadow only darkens it.
#define LIGHTMAP_FRAGMENT                                                                                     \
    "  vec3 light = 2.0 * texture2D(zarvo_Lightmap, lightmapUV).rgb;\n"                                         \
    "#if defined(SHADOW_SCREEN)\n"                                                                              \
    "  light = min(light, vec3(SHADOW * 2.0));\n"                                                               \
    "#endif\n"
// A forward base pass's variants, made by VARIANT(KEYWORDS, DEFINES): with or
// without the collected screen shadow, each with or without a lightmap.
#define FORWARD_BASE_VARIANTS(VARIANT)                                                                        \
    VARIANT("\"SHADOWS_OFF\"", "")                                                                              \
    VARIANT("\"SHADOWS_SCREEN\"", "#define SHADOW_SCREEN 1\n")                                                  \
    VARIANT("\"LIGHTMAP_ON\" \"SHADOWS_OFF\"", "#define LIGHTMAP 1\n")                                          \
    VARIANT("\"LIGHTMAP_ON\" \"SHADOWS_SCREEN\"", "#define LIGHTMAP 1\n#define SHADOW_SCREEN 1\n")
// Declares "light" for the line that follows it. The w of 1 in n lets one dot product take the
// harmonics' constant and linear terms together; "quadratic" is (xy, yz, zz, zx), and zarvo_SHC
// carries the remaining x*x - y*y. For n = (0, 1, 0) the quadratic vector is zero and the last
// factor is -1, leaving y + w of each SHA vector minus SHC. The sum can go below zero, so it is
// clamped before the sun is added, or it would eat sunlight. The sun is doubled: lambert 0.5 in
// full light adds 1.0 times its colour.
#define FORWARD_BASE_LIGHT_FRAGMENT                                                                           \
    "#if defined(LIGHTMAP)\n"                                                                                   \
    LIGHTMAP_FRAGMENT                                                                                           \
    "#else\n"                                                                                                   \
    "  vec4 n = vec4(normalize(worldNormal), 1.0);\n"                                                           \
    "  vec3 sh = vec3(dot(zarvo_SHAr, n), dot(zarvo_SHAg, n), dot(zarvo_SHAb, n));\n"                           \
    "  vec4 quadratic = n.xyzz * n.yzzx;\n"                                                                     \
    "  sh += vec3(dot(zarvo_SHBr, quadratic), dot(zarvo_SHBg, quadratic), dot(zarvo_SHBb, quadratic));\n"       \
    "  sh += zarvo_SHC.rgb * (n.x * n.x - n.y * n.y);\n"                                                        \
    "  float lambert = max(0.0, dot(n.xyz, _WorldSpaceLightPos0.xyz));\n"                                       \
    "  vec3 light = max(sh, vec3(0.0)) + _LightColor0.rgb * (lambert * 2.0 * SHADOW);\n"                        \
    "#endif\n"

// Terrain detail layers: the detail atlas times the vertex colour (the
// layer's healthy-to-dry tint), waving where the vertex alpha says (the tops
// of grass), tinted by "_WavingTint" as it waves, fading out towards the
// detail distance and cut at "_Cutoff". BILLBOARD turns each quad to the
// camera from its corner offsets (the tangent channel, texture attribute)
// along "_CameraRight" and "_CameraUp". Every pass moves its vertices through
// "DetailPosition", so that each light, the light buffer and the normals meet
// the grass where the base pass draws it.
#define DETAIL_DECLS                                                                                            \
    "uniform sampler2D _MainTex;\nuniform float _Cutoff;\n"                                                     \
    "uniform vec4 _WaveAndDistance;\nuniform vec4 _WavingTint;\nuniform vec4 _CameraPosition;\n"               \
    "uniform vec4 _CameraRight;\nuniform vec4 _CameraUp;\n"                                                     \
    "varying vec2 uv;\nvarying vec4 color;\n"
// For the program's own vertex section: the OpenGL ES device builds its
// stages from the first one only. Writes the texture coordinate and colour.
#define DETAIL_POSITION                                                                                         \
    "#if defined(BILLBOARD)\nattribute vec4 TANGENT;\n#endif\n"                                                  \
    "vec4 DetailPosition() {\n"                                                                                 \
    "  vec4 position = gl_Vertex;\n"                                                                            \
    "#if defined(BILLBOARD)\n"                                                                                  \
    "  position.xyz += TANGENT.x * _CameraRight.xyz + TANGENT.y * _CameraUp.xyz;\n"                             \
    "#endif\n"                                                                                                  \
    "  float weight = gl_Color.a;\n"                                                                            \
    "  float wave = sin(dot(position.xz, vec2(0.35, 0.27)) + _WaveAndDistance.x * 300.0 * (1.0 + _WaveAndDistance.y));\n" \
    "  position.xz += vec2(0.05, 0.03) * wave * _WaveAndDistance.z * weight;\n"                                 \
    "  uv = gl_MultiTexCoord0.xy;\n"                                                                            \
    "  vec3 offset = position.xyz - _CameraPosition.xyz;\n"                                                     \
    "  float fade = clamp(2.0 * (1.0 - dot(offset, offset) * _CameraPosition.w), 0.0, 1.0);\n"                   \
    "  vec3 tint = mix(vec3(1.0), _WavingTint.rgb, clamp(wave * weight * 0.5 + 0.5, 0.0, 1.0) * _WavingTint.a);\n" \
    "  color = vec4(gl_Color.rgb * tint * 2.0, fade);\n"                                                        \
    "  return position;\n"                                                                                      \
    "}\n"
// The lit colour's surface (half the doubled vertex colour), cut where the grass is cut.
#define DETAIL_ALBEDO                                                                                           \
    "  vec4 texel = texture2D(_MainTex, uv);\n"                                                                 \
    "  if (texel.a * color.a < _Cutoff) discard;\n"                                                             \
    "  vec4 albedo = vec4(texel.rgb * color.rgb * 0.5, 1.0);\n"

// DETAIL_SHADER forms this name by pasting its KIND argument after DETAIL_DEFINES_, so KIND has to
// be the bare word MESH, not a string. A further kind would need three macros under matching
// names: the defines, a DETAIL_ADD_VARIANT_ and a DETAIL_FINAL_VARIANT_. The value must remain a
// string literal, because it is joined to its neighbours by literal concatenation.
#define DETAIL_DEFINES_MESH ""
// Switches on two parts of DETAIL_POSITION: the TANGENT attribute and the step that moves each
// corner along the camera's right and up vectors. It is placed right after the "!!GLSL" line,
// ahead of the text that tests it, since a preprocessor test only sees defines above it. The
// newline at its end matters too: the next define or declaration follows directly and has to begin
// on a line of its own.
#define DETAIL_DEFINES_BILLBOARD "#define BILLBOARD 1\n"

// The forward base pass: the sun with its collected shadow over the
// spherical harmonics, or the terrain's lightmap over the second UV set.
#define DETAIL_BASE_VARIANT(KEYWORDS, DEFINES)                                                                  \
    "        SubProgram \"opengl \" { Keywords { " KEYWORDS " }\n"                                                \
    "\"!!GLSL\n" DEFINES                                                                                        \
    DETAIL_DECLS                                                                                                \
    FORWARD_BASE_SHADOW_DECLS                                                                                   \
    FORWARD_BASE_LIGHT_DECLS                                                                                    \
    VERTEX_MAIN(DETAIL_POSITION, DETAIL_VERTEX_SETUP)                                                           \
    FORWARD_BASE_LIGHT_VERTEX                                                                                   \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    DETAIL_ALBEDO                                                                                               \
    FORWARD_BASE_LIGHT_FRAGMENT                                                                                 \
    "  gl_FragColor = vec4(albedo.rgb * light, 1.0);\n"                                                         \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "\"\n"                                                                                                      \
    "        }\n"
#define DETAIL_VERTEX_SETUP "  vec4 vertex = DetailPosition();\n  vec3 vertexNormal = gl_Normal;\n"
// Fits the detail layers into the shared additive program. The surface-vertex argument is left
// blank because DETAIL_VERTEX_SETUP, through DetailPosition, has already written "uv" and "color".
// DETAIL_ALBEDO comes first in the fragment main and discards, so a texel cut in the base pass
// adds no light here either: a texel alpha of 0.8 with a fade of 0.38 gives 0.304, below the
// default cutoff of 0.375, and is gone from both passes. It also halves the colour that
// DetailPosition doubled, leaving the doubling of the light to LIGHT_ADD_PROGRAM.
#define DETAIL_ADD_VARIANT(KEYWORDS, DEFINES)                                                                   \
    LIGHT_ADD_PROGRAM(KEYWORDS, DEFINES, DETAIL_DECLS, DETAIL_POSITION, DETAIL_VERTEX_SETUP, "", DETAIL_ALBEDO)
// Has the two-parameter shape that LIGHT_ADD_VARIANTS calls, so that the list of lights need know
// nothing of detail kinds; DETAIL_SHADER picks it by pasting MESH onto the name.
// DETAIL_DEFINES_MESH and DEFINES stand side by side without a comma, which makes them one
// argument and one literal.
#define DETAIL_ADD_VARIANT_MESH(KEYWORDS, DEFINES) DETAIL_ADD_VARIANT(KEYWORDS, DETAIL_DEFINES_MESH DEFINES)
// Puts the billboard define in front of the light's own, so the "POINT" variant begins with
// "#define BILLBOARD 1" and then "#define LIGHT_POINT 1". Without it the additive pass would draw
// the quads with their corners unspread, away from where the base pass drew them, and the light
// would miss the grass.
#define DETAIL_ADD_VARIANT_BILLBOARD(KEYWORDS, DEFINES) DETAIL_ADD_VARIANT(KEYWORDS, DETAIL_DEFINES_BILLBOARD DEFINES)
// LIGHT is the GLSL expression that decodes the light buffer and is handed through unchanged. The
// alpha is the constant 1.0 because DETAIL_ALBEDO has either discarded the pixel or made it
// opaque. The vertices pass through the same DetailPosition as in DETAIL_PREPASS_BASE_PROGRAM,
// with the same defines; this is what makes the final pass land on the depth and normals the base
// pass left, since this pass writes no depth itself.
#define DETAIL_FINAL_VARIANT(KEYWORDS, DEFINES, LIGHT)                                                          \
    PREPASS_FINAL_PROGRAM(KEYWORDS, DEFINES, LIGHT, DETAIL_DECLS, DETAIL_POSITION, DETAIL_VERTEX_SETUP, "",      \
                          DETAIL_ALBEDO, "1.0")
// Takes the three parameters PREPASS_FINAL_VARIANTS supplies. KEYWORDS means something different
// here than in the additive variants: it is either nothing or the whole clause " Keywords { ...
// }", whereas LIGHT_ADD_VARIANTS passes only the quoted words and LIGHT_ADD_PROGRAM writes the
// clause around them.
#define DETAIL_FINAL_VARIANT_MESH(KEYWORDS, DEFINES, LIGHT) DETAIL_FINAL_VARIANT(KEYWORDS, DETAIL_DEFINES_MESH DEFINES, LIGHT)
// The lightmapped variants bring a define of their own, which follows the billboard one: "#define
// BILLBOARD 1" and then "#define LIGHTMAP 1". The order of the two does not matter, but both must
// come before DETAIL_DECLS and DETAIL_POSITION.
#define DETAIL_FINAL_VARIANT_BILLBOARD(KEYWORDS, DEFINES, LIGHT)                                                \
    DETAIL_FINAL_VARIANT(KEYWORDS, DETAIL_DEFINES_BILLBOARD DEFINES, LIGHT)

// The vertex-lit loop's pass: the ambient and the first four vertex lights,
// doubled as Diffuse's vertex pass doubles them.
#define DETAIL_VERTEX_LIT_PROGRAM(DEFINES)                                                                      \
    "        SubProgram \"opengl \" {\n"                                                                        \
    "\"!!GLSL\n" DEFINES                                                                                        \
    DETAIL_DECLS                                                                                                \
    "uniform vec4 glstate_lightmodel_ambient;\n"                                                                \
    "uniform vec4 zarvo_LightColor0;\nuniform vec4 zarvo_LightPosition0;\n"                                     \
    "uniform vec4 zarvo_SpotDirection0;\nuniform vec4 zarvo_LightAtten0;\n"                                     \
    "uniform vec4 zarvo_LightColor1;\nuniform vec4 zarvo_LightPosition1;\n"                                     \
    "uniform vec4 zarvo_SpotDirection1;\nuniform vec4 zarvo_LightAtten1;\n"                                     \
    "uniform vec4 zarvo_LightColor2;\nuniform vec4 zarvo_LightPosition2;\n"                                     \
    "uniform vec4 zarvo_SpotDirection2;\nuniform vec4 zarvo_LightAtten2;\n"                                     \
    "uniform vec4 zarvo_LightColor3;\nuniform vec4 zarvo_LightPosition3;\n"                                     \
    "uniform vec4 zarvo_SpotDirection3;\nuniform vec4 zarvo_LightAtten3;\n"                                     \
    "varying vec3 light;\n"                                                                                     \
    VERTEX_MAIN(DETAIL_POSITION DETAIL_VERTEX_LIGHT, DETAIL_VERTEX_SETUP)                                       \
    "  vec3 eye = (gl_ModelViewMatrix * vertex).xyz;\n"                                                          \
    "  vec3 n = normalize((gl_ModelViewMatrix * vec4(vertexNormal, 0.0)).xyz);\n"                                \
    "  light = glstate_lightmodel_ambient.rgb\n"                                                                \
    "        + VertexLight(eye, n, zarvo_LightColor0, zarvo_LightPosition0, zarvo_SpotDirection0, zarvo_LightAtten0)\n" \
    "        + VertexLight(eye, n, zarvo_LightColor1, zarvo_LightPosition1, zarvo_SpotDirection1, zarvo_LightAtten1)\n" \
    "        + VertexLight(eye, n, zarvo_LightColor2, zarvo_LightPosition2, zarvo_SpotDirection2, zarvo_LightAtten2)\n" \
    "        + VertexLight(eye, n, zarvo_LightColor3, zarvo_LightPosition3, zarvo_SpotDirection3, zarvo_LightAtten3);\n" \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    DETAIL_ALBEDO                                                                                               \
    "  gl_FragColor = vec4(albedo.rgb * light * 2.0, 1.0);\n"                                                   \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "\"\n"                                                                                                      \
    "        }\n"
// One vertex light of the four the device keeps: view-space position, a
// quadratic falloff and the spot cone.
#define DETAIL_VERTEX_LIGHT                                                                                     \
    "vec3 VertexLight(vec3 eye, vec3 n, vec4 colour, vec4 position, vec4 spot, vec4 atten) {\n"                 \
    "  vec3 toLight = position.xyz - eye * position.w;\n"                                                        \
    "  float distanceSqr = max(dot(toLight, toLight), 0.000001);\n"                                              \
    "  toLight *= inversesqrt(distanceSqr);\n"                                                                   \
    "  float falloff = position.w == 0.0 ? 1.0 : 1.0 / (1.0 + atten.z * distanceSqr);\n"                          \
    "  float cone = clamp((max(dot(toLight, spot.xyz), 0.0) - atten.x) * atten.y, 0.0, 1.0);\n"                   \
    "  return colour.rgb * (max(0.0, dot(n, toLight)) * falloff * cone);\n"                                      \
    "}\n"
// Lightmapped terrains in the vertex-lit loop: the baked light alone.
#define DETAIL_VERTEX_LIGHTMAP_PROGRAM(DEFINES)                                                                 \
    "        SubProgram \"opengl \" {\n"                                                                        \
    "\"!!GLSL\n" DEFINES                                                                                        \
    DETAIL_DECLS                                                                                                \
    "uniform sampler2D zarvo_Lightmap;\nuniform vec4 zarvo_LightmapST;\nvarying vec2 lightmapUV;\n"             \
    VERTEX_MAIN(DETAIL_POSITION, DETAIL_VERTEX_SETUP)                                                           \
    "  lightmapUV = gl_MultiTexCoord1.xy * zarvo_LightmapST.xy + zarvo_LightmapST.zw;\n"                        \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    DETAIL_ALBEDO                                                                                               \
    "  gl_FragColor = vec4(albedo.rgb * 2.0 * texture2D(zarvo_Lightmap, lightmapUV).rgb, 1.0);\n"               \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "\"\n"                                                                                                      \
    "        }\n"
// The deferred base pass: the moved vertices' world normals, cut as the grass is.
#define DETAIL_PREPASS_BASE_PROGRAM(DEFINES)                                                                    \
    "        SubProgram \"opengl \" {\n"                                                                        \
    "\"!!GLSL\n" DEFINES                                                                                        \
    DETAIL_DECLS                                                                                                \
    "uniform mat4 _Object2World;\nvarying vec3 worldNormal;\n"                                                  \
    VERTEX_MAIN(DETAIL_POSITION, DETAIL_VERTEX_SETUP)                                                           \
    "  worldNormal = (_Object2World * vec4(vertexNormal, 0.0)).xyz;\n"                                          \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    DETAIL_ALBEDO                                                                                               \
    "  gl_FragColor = vec4(normalize(worldNormal) * 0.5 + 0.5, 0.0);\n"                                         \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "\"\n"                                                                                                      \
    "        }\n"

// KIND is MESH or BILLBOARD. Both faces in every pass: grass blades and
// billboards are seen from either side.
#define DETAIL_SHADER(NAME, KIND)                                                                               \
    "Shader \"" NAME "\" {\n"                                                                                   \
    "  Properties {\n"                                                                                          \
    "    _MainTex (\"Detail atlas\", 2D) = \"white\" { }\n"                                                       \
    "    _Cutoff (\"Alpha cutoff\", Float) = 0.375\n"                                                           \
    "  }\n"                                                                                                     \
    "  SubShader {\n"                                                                                           \
    "    Tags { \"Queue\" = \"Geometry+200\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"Grass\" }\n"     \
    "    Pass {\n"                                                                                              \
    "      Name \"VERTEX\"\n"                                                                                   \
    "      Tags { \"LightMode\" = \"Vertex\" }\n"                                                               \
    "      Cull Off\n"                                                                                         \
    "      Program \"vp\" {\n"                                                                                  \
    DETAIL_VERTEX_LIT_PROGRAM(DETAIL_DEFINES_##KIND)                                                            \
    "      }\n"                                                                                                 \
    "    }\n"                                                                                                   \
    "    Pass {\n"                                                                                              \
    "      Name \"VERTEXLM\"\n"                                                                                 \
    "      Tags { \"LightMode\" = \"VertexLM\" }\n"                                                             \
    "      Cull Off\n"                                                                                         \
    "      Program \"vp\" {\n"                                                                                  \
    DETAIL_VERTEX_LIGHTMAP_PROGRAM(DETAIL_DEFINES_##KIND)                                                       \
    "      }\n"                                                                                                 \
    "    }\n"                                                                                                   \
    "    Pass {\n"                                                                                              \
    "      Name \"FORWARD\"\n"                                                                                  \
    "      Tags { \"LightMode\" = \"ForwardBase\" }\n"                                                          \
    "      Cull Off\n"                                                                                         \
    "      Program \"vp\" {\n"                                                                                  \
    DETAIL_BASE_VARIANT("\"SHADOWS_OFF\"", DETAIL_DEFINES_##KIND)                                               \
    DETAIL_BASE_VARIANT("\"SHADOWS_SCREEN\"", DETAIL_DEFINES_##KIND "#define SHADOW_SCREEN 1\n")                \
    DETAIL_BASE_VARIANT("\"LIGHTMAP_ON\" \"SHADOWS_OFF\"", DETAIL_DEFINES_##KIND "#define LIGHTMAP 1\n")        \
    DETAIL_BASE_VARIANT("\"LIGHTMAP_ON\" \"SHADOWS_SCREEN\"",                                                   \
                        DETAIL_DEFINES_##KIND "#define LIGHTMAP 1\n#define SHADOW_SCREEN 1\n")                  \
    "      }\n"                                                                                                 \
    "    }\n"                                                                                                   \
    "    Pass {\n"                                                                                              \
    "      Name \"FORWARD\"\n"                                                                                  \
    "      Tags { \"LightMode\" = \"ForwardAdd\" }\n"                                                           \
    "      Cull Off ZWrite Off Blend One One Fog { Color (0, 0, 0, 0) }\n"                                                \
    "      Program \"vp\" {\n"                                                                                  \
    LIGHT_ADD_VARIANTS(DETAIL_ADD_VARIANT_##KIND)                                                               \
    "      }\n"                                                                                                 \
    "    }\n"                                                                                                   \
    "    Pass {\n"                                                                                              \
    "      Name \"PREPASS\"\n"                                                                                  \
    "      Tags { \"LightMode\" = \"PrePassBase\" }\n"                                                          \
    "      Cull Off Fog { Mode Off }\n"                                                                                  \
    "      Program \"vp\" {\n"                                                                                  \
    DETAIL_PREPASS_BASE_PROGRAM(DETAIL_DEFINES_##KIND)                                                          \
    "      }\n"                                                                                                 \
    "    }\n"                                                                                                   \
    "    Pass {\n"                                                                                              \
    "      Name \"PREPASS\"\n"                                                                                  \
    "      Tags { \"LightMode\" = \"PrePassFinal\" }\n"                                                         \
    "      Cull Off ZWrite Off\n"                                                                                        \
    "      Program \"vp\" {\n"                                                                                  \
    PREPASS_FINAL_VARIANTS(DETAIL_FINAL_VARIANT_##KIND)                                                         \
    "      }\n"                                                                                                 \
    "    }\n"                                                                                                   \
    "  }\n"                                                                                                     \
    "  Fallback Off\n"                                                                                          \
    "}\n"

// The terrain's splat pass: four layers blended by the alpha texture
// "_Control" (red weights "_Splat0" ... alpha "_Splat3"), each tiled by its
// own scale and offset over the terrain coordinates, then lit as Diffuse's
// forward base pass lights (the sun with its collected shadow over the
// spherical harmonics, or the lightmap). The add pass runs the same program
// for layers 4 onwards and adds its sum onto the frame.
#define TERRAIN_SPLAT_DECLS \
    "uniform sampler2D _Control;\nuniform vec4 _Control_ST;\n"                                                   \
    "uniform sampler2D _Splat0;\nuniform vec4 _Splat0_ST;\nuniform sampler2D _Splat1;\nuniform vec4 _Splat1_ST;\n" \
    "uniform sampler2D _Splat2;\nuniform vec4 _Splat2_ST;\nuniform sampler2D _Splat3;\nuniform vec4 _Splat3_ST;\n" \
    "varying vec2 controlUV;\nvarying vec4 uv01;\nvarying vec4 uv23;\n"
// Packs two layers' coordinates into each vec4, so that four tiled layers and the control texture
// need three varyings rather than five: uv01.xy is layer 0, uv01.zw layer 1, uv23.xy layer 2 and
// uv23.zw layer 3, and TERRAIN_SPLAT_ALBEDO has to unpack them the same way. With a _Splat0_ST of
// (20, 20, 0, 0) the terrain coordinate (0.5, 0.25) becomes (10, 5), so the layer repeats twenty
// times over the terrain. It declares the local "t", a name that text placed later in the same
// vertex main must not declare again.
#define TERRAIN_SPLAT_VERTEX \
    "  vec2 t = gl_MultiTexCoord0.xy;\n"                                                                         \
    "  controlUV = t * _Control_ST.xy + _Control_ST.zw;\n"                                                        \
    "  uv01 = vec4(t * _Splat0_ST.xy + _Splat0_ST.zw, t * _Splat1_ST.xy + _Splat1_ST.zw);\n"                       \
    "  uv23 = vec4(t * _Splat2_ST.xy + _Splat2_ST.zw, t * _Splat3_ST.xy + _Splat3_ST.zw);\n"
// The weights are used as read, without dividing by their sum, because a terrain with more than
// four layers spreads them over several control textures: a weight of 0.6 for layer 0 in the first
// pass and 0.4 for layer 4 in the add pass give 0.6 and 0.4 of the two colours once the frame adds
// them up. Renormalizing per pass would make both count fully. "albedo" is a vec3 here, not a vec4
// as for Diffuse, so programs may read albedo.rgb but not albedo.a; the terrain variants pass or
// write a constant alpha instead.
#define TERRAIN_SPLAT_ALBEDO \
    "  vec4 weights = texture2D(_Control, controlUV);\n"                                                         \
    "  vec3 albedo = weights.r * texture2D(_Splat0, uv01.xy).rgb + weights.g * texture2D(_Splat1, uv01.zw).rgb +\n" \
    "                weights.b * texture2D(_Splat2, uv23.xy).rgb + weights.a * texture2D(_Splat3, uv23.zw).rgb;\n"
// The splats' additive pass: each further pixel light on the blended layers.
#define TERRAIN_ADD_VARIANT(KEYWORDS, DEFINES)                                                                  \
    LIGHT_ADD_VARIANT(KEYWORDS, DEFINES, TERRAIN_SPLAT_DECLS, TERRAIN_SPLAT_VERTEX,                              \
                      TERRAIN_SPLAT_ALBEDO)
// Made once per row of FORWARD_BASE_VARIANTS for both terrain shaders; what makes one of them add
// its layers is only the blend state in the pass, not this program. The vertices are drawn where
// they stand, so the two passes rasterize the same depth and the add pass's ZTest LEqual lets its
// pixels through. The alpha written is 0.0: with Blend One One the add pass then leaves the
// target's alpha as it found it. The defines come first, because the shadow and light declarations
// that follow test SHADOW_SCREEN and LIGHTMAP.
#define TERRAIN_SPLAT_VARIANT(KEYWORDS, DEFINES)                                                                \
    "        SubProgram \"opengl \" { Keywords { " KEYWORDS " }\n"                                                \
    "\"!!GLSL\n" DEFINES                                                                                        \
    TERRAIN_SPLAT_DECLS \
    FORWARD_BASE_SHADOW_DECLS                                                                                   \
    FORWARD_BASE_LIGHT_DECLS                                                                                    \
    "#ifdef VERTEX\n"                                                                                           \
    "void main() {\n"                                                                                           \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"                                                \
    TERRAIN_SPLAT_VERTEX \
    FORWARD_BASE_LIGHT_VERTEX                                                                                   \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    TERRAIN_SPLAT_ALBEDO \
    FORWARD_BASE_LIGHT_FRAGMENT                                                                                 \
    "  gl_FragColor = vec4(albedo * light, 0.0);\n"                                                              \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "\"\n"                                                                                                      \
    "        }\n"
// NAME, QUEUE and STATE are spliced into the middle of a line; DEPENDENCIES, FALLBACK_PASS and
// PREPASS are complete blocks of ShaderLab text. STATE applies to the ForwardBase pass alone, as
// the ForwardAdd pass brings its own additive state. The add-pass shader uses "Geometry-99"
// against the first pass's "Geometry-100", so its layers draw after the ground they are added to;
// with the queues swapped the first pass would overwrite them. FALLBACK_PASS forms the second
// subshader, for devices that cannot run the programs of the first. The properties are the same
// for both shaders, so one set of material values fits either.
#define TERRAIN_SPLAT_SHADER(NAME, QUEUE, STATE, DEPENDENCIES, FALLBACK_PASS, PREPASS)                                                  \
    "Shader \"" NAME "\" {\n"                                                                                   \
    "  Properties {\n"                                                                                          \
    "    _Control (\"Control (RGBA)\", 2D) = \"red\" { }\n"                                                     \
    "    _Splat3 (\"Layer 3 (A)\", 2D) = \"white\" { }\n"                                                       \
    "    _Splat2 (\"Layer 2 (B)\", 2D) = \"white\" { }\n"                                                       \
    "    _Splat1 (\"Layer 1 (G)\", 2D) = \"white\" { }\n"                                                       \
    "    _Splat0 (\"Layer 0 (R)\", 2D) = \"white\" { }\n"                                                       \
    "    _MainTex (\"BaseMap (RGB)\", 2D) = \"white\" { }\n"                                                    \
    "    _Color (\"Main Color\", Color) = (1, 1, 1, 1)\n"                                                       \
    "  }\n"                                                                                                     \
    "  SubShader {\n"                                                                                           \
    "    Tags { \"SplatCount\" = \"4\" \"Queue\" = \"" QUEUE "\" \"IgnoreProjector\" = \"True\" "                 \
    "\"RenderType\" = \"Opaque\" }\n"                                                                           \
    "    Pass {\n"                                                                                              \
    "      Name \"FORWARD\"\n"                                                                                  \
    "      Tags { \"LightMode\" = \"ForwardBase\" }\n"                                                          \
    "      " STATE "\n"                                                                                         \
    "      Program \"vp\" {\n"                                                                                  \
    FORWARD_BASE_VARIANTS(TERRAIN_SPLAT_VARIANT)                                                                \
    "      }\n"                                                                                                 \
    "    }\n"                                                                                                   \
    "    Pass {\n"                                                                                              \
    "      Name \"FORWARD\"\n"                                                                                  \
    "      Tags { \"LightMode\" = \"ForwardAdd\" }\n"                                                           \
    "      ZWrite Off Blend One One Fog { Color (0, 0, 0, 0) }\n"                                                \
    "      Program \"vp\" {\n"                                                                                  \
    LIGHT_ADD_VARIANTS(TERRAIN_ADD_VARIANT)                                                                     \
    "      }\n"                                                                                                 \
    "    }\n"                                                                                                   \
    PLAIN_SHADOW_PASSES \
    PREPASS \
    "  }\n"                                                                                                     \
    "  SubShader {\n"                                                                                        \
    "    Tags { \"SplatCount\" = \"4\" \"Queue\" = \"" QUEUE "\" \"IgnoreProjector\" = \"True\" "             \
    "\"RenderType\" = \"Opaque\" }\n"                                                                         \
    FALLBACK_PASS                                                                                             \
    "  }\n"                                                                                                  \
    DEPENDENCIES                                                                                                \
    "  Fallback Off\n"                                                                                          \
    "}\n"

// Diffuse's forward base pass. Unlightmapped, the main directional light
// (scaled by its collected screen shadow with SHADOW_SCREEN) adds onto the
// spherical harmonics the loop sets per object: the ambient, the lights
// left out of the pixel and vertex passes, and the light probes. With
// LIGHTMAP the baked light of the object's lightmap (a double-range colour in
// the mesh's second UV set, scaled and offset by zarvo_LightmapST) takes the
// place of both; a real-time shadow only darkens it.
#define DIFFUSE_BASE_VARIANT(KEYWORDS, DEFINES)                                                                 \
    "        SubProgram \"opengl \" { Keywords { " KEYWORDS " }\n"                                                \
    "\"!!GLSL\n" DEFINES                                                                                        \
    "uniform vec4 _Color;\nuniform sampler2D _MainTex;\nuniform vec4 _MainTex_ST;\n"                               \
    FORWARD_BASE_SHADOW_DECLS                                                                                   \
    "varying vec2 uv;\n"                                                                                        \
    FORWARD_BASE_LIGHT_DECLS                                                                                    \
    "#ifdef VERTEX\n"                                                                                           \
    "void main() {\n"                                                                                           \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"                                                \
    "  uv = gl_MultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;\n"                                           \
    FORWARD_BASE_LIGHT_VERTEX                                                                                   \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    "  vec4 albedo = texture2D(_MainTex, uv) * _Color;\n"                                                        \
    FORWARD_BASE_LIGHT_FRAGMENT                                                                                 \
    "  gl_FragColor = vec4(albedo.rgb * light, albedo.a);\n"                                                     \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "\"\n"                                                                                                      \
    "        }\n"

// The shadow of a spot or point light read from its own map at a world
// position: SHADOW_DEPTH compares against the depth map (in hardware with
// SHADOW_NATIVE), SHADOW_CUBE against the cube of distances from the light;
// SHADOW_SOFT takes four taps. Faded out towards the shadow distance by the
// view depth. Declares the map (a collected screen texture for SHADOW_SCREEN)
// and the values it reads.
#define MAP_SHADOW_FUNCTIONS                                                                                   \
    "uniform mat4 _World2Shadow;\nuniform vec4 _LightPositionRange;\nuniform vec4 _LightShadowData;\n"          \
    "uniform vec4 _ShadowOffsets0;\nuniform vec4 _ShadowOffsets1;\nuniform vec4 _ShadowOffsets2;\n"                \
    "uniform vec4 _ShadowOffsets3;\n"                                                                            \
    "#if defined(SHADOW_CUBE)\nuniform samplerCube _ShadowMapTexture;\n"                                         \
    "#elif defined(SHADOW_NATIVE)\nuniform sampler2DShadow _ShadowMapTexture;\n"                                 \
    "#elif defined(SHADOW_DEPTH) || defined(SHADOW_SCREEN)\nuniform sampler2D _ShadowMapTexture;\n#endif\n"        \
    "#if defined(SHADOW_CUBE)\n"                                                                                \
    "float storedDistance(vec3 direction) {\n"                                                                  \
    "  return dot(textureCube(_ShadowMapTexture, direction),\n"                                                  \
    "             vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0));\n"                                     \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#if defined(SHADOW_DEPTH)\n"                                                                               \
    "float litAt(vec3 coord) {\n"                                                                               \
    "#if defined(SHADOW_NATIVE)\n  return shadow2D(_ShadowMapTexture, coord).r;\n"                              \
    "#else\n  return texture2D(_ShadowMapTexture, coord.xy).r < coord.z ? 0.0 : 1.0;\n#endif\n"                  \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#if defined(SHADOW_DEPTH) || defined(SHADOW_CUBE)\n"                                                        \
    "float mapShadow(vec4 worldPosition, float viewDepth) {\n"                                                   \
    "#if defined(SHADOW_CUBE)\n"                                                                                \
    "  vec3 fromLight = worldPosition.xyz - _LightPositionRange.xyz;\n"                                          \
    "  float mine = length(fromLight) * _LightPositionRange.w * 0.97;\n"                                         \
    "#if defined(SHADOW_SOFT)\n"                                                                                \
    "  float spread = length(fromLight) * 0.0078125;\n"                                                          \
    "  float lit = (storedDistance(fromLight + vec3(spread, spread, spread)) < mine ? 0.0 : 0.25) +\n"            \
    "              (storedDistance(fromLight + vec3(-spread, -spread, spread)) < mine ? 0.0 : 0.25) +\n"          \
    "              (storedDistance(fromLight + vec3(-spread, spread, -spread)) < mine ? 0.0 : 0.25) +\n"          \
    "              (storedDistance(fromLight + vec3(spread, -spread, -spread)) < mine ? 0.0 : 0.25);\n"           \
    "#else\n"                                                                                                   \
    "  float lit = storedDistance(fromLight) < mine ? 0.0 : 1.0;\n"                                              \
    "#endif\n"                                                                                                  \
    "#else\n"                                                                                                   \
    "  vec4 shadowCoord = _World2Shadow * worldPosition;\n"                                                      \
    "  vec3 coord = shadowCoord.xyz / shadowCoord.w;\n"                                                          \
    "#if defined(SHADOW_SOFT)\n"                                                                                \
    "  float lit = 0.25 * (litAt(coord + vec3(_ShadowOffsets0.xy, 0.0)) + litAt(coord + vec3(_ShadowOffsets1.xy, 0.0)) +\n" \
    "                      litAt(coord + vec3(_ShadowOffsets2.xy, 0.0)) + litAt(coord + vec3(_ShadowOffsets3.xy, 0.0)));\n" \
    "#else\n"                                                                                                   \
    "  float lit = litAt(coord);\n"                                                                              \
    "#endif\n"                                                                                                  \
    "#endif\n"                                                                                                  \
    "  float shadow = mix(_LightShadowData.x, 1.0, lit);\n"                                                      \
    "  return clamp(shadow + clamp(viewDepth * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0), 0.0, 1.0);\n"   \
    "}\n"                                                                                                       \
    "#endif\n"

// Diffuse's additive pass: one further light per draw, added onto the base
// pass. DEFINES picks the light's falloff (LIGHT_*) and where its shadow
// comes from (SHADOW_*: a collected screen texture, a depth map compared in
// hardware or in the program, or a cube of distances from a point light).
// The start of a vertex main at the "vertex" that VERTEX_SETUP declares,
// after the VERTEX_FUNCTIONS it calls.
#define VERTEX_MAIN(VERTEX_FUNCTIONS, VERTEX_SETUP)                                                             \
    "#ifdef VERTEX\n" VERTEX_FUNCTIONS "void main() {\n" VERTEX_SETUP                                            \
    "  gl_Position = gl_ModelViewProjectionMatrix * vertex;\n"
// VERTEX_FUNCTIONS go before the vertex main, whose VERTEX_SETUP declares the
// object-space "vertex" and "vertexNormal" every later line reads.
#define LIGHT_ADD_PROGRAM(KEYWORDS, DEFINES, SURFACE_DECLS, VERTEX_FUNCTIONS, VERTEX_SETUP, SURFACE_VERTEX, SURFACE_ALBEDO) \
    "        SubProgram \"opengl \" { Keywords { " KEYWORDS " }\n"                                                \
    "\"!!GLSL\n" DEFINES                                                                                        \
    SURFACE_DECLS                               \
    "uniform mat4 _Object2World;\nuniform vec4 _WorldSpaceLightPos0;\nuniform vec4 _LightColor0;\n"                \
    "uniform mat4 _LightMatrix0;\nuniform vec4 _ScreenParams;\n"                                                 \
    "#if defined(LIGHT_POINT_COOKIE)\nuniform samplerCube _LightTexture0;\n"                                     \
    "#elif defined(LIGHT_DIRECTIONAL_COOKIE)\nuniform sampler2D _LightTexture0;\n#endif\n"                       \
    "varying vec3 worldNormal;\nvarying vec4 worldPosition;\nvarying float viewDepth;\n"         \
    VERTEX_MAIN(VERTEX_FUNCTIONS, VERTEX_SETUP)                                                         \
    "  worldPosition = _Object2World * vertex;\n"                                                                \
    "  worldNormal = (_Object2World * vec4(vertexNormal, 0.0)).xyz;\n"                                           \
    SURFACE_VERTEX                                           \
    "  viewDepth = -(gl_ModelViewMatrix * vertex).z;\n"                                                          \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "float falloff(float t) {\n"                                                                                \
    "  float value = 1.0 / (1.0 + 25.0 * t) * (1.0 - clamp((t - 0.64) / 0.36, 0.0, 1.0));\n"                     \
    "  return t > 1.0 ? 0.0 : value;\n"                                                                         \
    "}\n"                                                                                                       \
    "float lightAttenuation() {\n"                                                                              \
    "#if defined(LIGHT_DIRECTIONAL)\n  return 1.0;\n"                                                           \
    "#elif defined(LIGHT_DIRECTIONAL_COOKIE)\n"                                                                 \
    "  return texture2D(_LightTexture0, (_LightMatrix0 * worldPosition).xy).a;\n"                                \
    "#else\n"                                                                                                   \
    "  vec4 coord = _LightMatrix0 * worldPosition;\n"                                                            \
    "  float atten = falloff(dot(coord.xyz, coord.xyz));\n"                                                      \
    "#if defined(LIGHT_SPOT)\n"                                                                                 \
    "  float across = length(coord.xy / coord.w) * 2.0;\n"                                                       \
    "  atten *= coord.z > 0.0 ? clamp((1.0 - across) * 4.0, 0.0, 1.0) : 0.0;\n"                                  \
    "#elif defined(LIGHT_POINT_COOKIE)\n"                                                                       \
    "  atten *= textureCube(_LightTexture0, coord.xyz).a;\n"                                                     \
    "#endif\n"                                                                                                  \
    "  return atten;\n"                                                                                         \
    "#endif\n"                                                                                                  \
    "}\n"                                                                                                       \
    MAP_SHADOW_FUNCTIONS                                                                                       \
    "float shadowAttenuation() {\n"                                                                             \
    "#if defined(SHADOW_SCREEN)\n"                                                                              \
    "  return texture2D(_ShadowMapTexture, gl_FragCoord.xy / _ScreenParams.xy).r;\n"                             \
    "#elif defined(SHADOW_DEPTH) || defined(SHADOW_CUBE)\n"                                                      \
    "  return mapShadow(worldPosition, viewDepth);\n"                                                           \
    "#else\n"                                                                                                   \
    "  return 1.0;\n"                                                                                           \
    "#endif\n"                                                                                                  \
    "}\n"                                                                                                       \
    "void main() {\n"                                                                                           \
    SURFACE_ALBEDO                                                        \
    "  vec3 toLight = _WorldSpaceLightPos0.xyz - worldPosition.xyz * _WorldSpaceLightPos0.w;\n"                   \
    "  float light = max(0.0, dot(normalize(worldNormal), normalize(toLight))) * 2.0;\n"                          \
    "  light *= lightAttenuation() * shadowAttenuation();\n"                                                     \
    "  gl_FragColor = vec4(albedo.rgb * _LightColor0.rgb * light, 0.0);\n"                                        \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "\"\n"                                                                                                      \
    "        }\n"
// Objects drawn where their vertices stand.
#define PLAIN_VERTEX_SETUP "  vec4 vertex = gl_Vertex;\n  vec3 vertexNormal = gl_Normal;\n"
// For surfaces that keep their vertices: Diffuse and the terrain come through here, while trees
// and detail layers call LIGHT_ADD_PROGRAM with a vertex function of their own. That program's
// point and spot falloff takes the squared distance in the light's own scaled space: 0 gives 1,
// half the range (0.25) gives 1 / 7.25, about 0.14, and from 0.64 on a linear ramp pulls the curve
// down, so that 0.82 gives about 0.023 and 1 gives 0. Without the ramp the light would end in a
// visible edge, since the curve alone is still 1 / 26 at the range.
#define LIGHT_ADD_VARIANT(KEYWORDS, DEFINES, SURFACE_DECLS, SURFACE_VERTEX, SURFACE_ALBEDO)                     \
    LIGHT_ADD_PROGRAM(KEYWORDS, DEFINES, SURFACE_DECLS, "", PLAIN_VERTEX_SETUP, SURFACE_VERTEX, SURFACE_ALBEDO)
// Repeats the tiling and tint of Diffuse's base variant, so the added light falls on the same
// texels. LIGHT_ADD_PROGRAM writes an alpha of 0, so albedo.a plays no part here. For point
// lights, mapShadow shortens the pixel's own distance to 97 percent before comparing: a surface at
// half the range counts as 0.485 against a stored 0.5 and stays lit instead of shadowing itself,
// while an occluder at 0.4 still shadows it. One program serves directional and positional lights
// through _WorldSpaceLightPos0.w: 0 leaves a direction, 1 gives the vector from the pixel to the
// light.
#define DIFFUSE_ADD_VARIANT(KEYWORDS, DEFINES)                                                                  \
    LIGHT_ADD_VARIANT(KEYWORDS, DEFINES,                                                                        \
                      "uniform vec4 _Color;\nuniform sampler2D _MainTex;\nuniform vec4 _MainTex_ST;\nvarying vec2 uv;\n", \
                      "  uv = gl_MultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;\n",                       \
                      "  vec4 albedo = texture2D(_MainTex, uv) * _Color;\n")

// Every light an additive pass may be asked for, each with its shadow kinds,
// as variants made by VARIANT(KEYWORDS, DEFINES).
#define LIGHT_ADD_VARIANTS(VARIANT) \
    VARIANT("\"DIRECTIONAL\"", "#define LIGHT_DIRECTIONAL 1\n") \
    VARIANT("\"DIRECTIONAL\" \"SHADOWS_SCREEN\"", "#define LIGHT_DIRECTIONAL 1\n#define SHADOW_SCREEN 1\n") \
    VARIANT("\"DIRECTIONAL_COOKIE\"", "#define LIGHT_DIRECTIONAL_COOKIE 1\n") \
    VARIANT("\"DIRECTIONAL_COOKIE\" \"SHADOWS_SCREEN\"", "#define LIGHT_DIRECTIONAL_COOKIE 1\n#define SHADOW_SCREEN 1\n") \
    VARIANT("\"POINT\"", "#define LIGHT_POINT 1\n") \
    VARIANT("\"POINT\" \"SHADOWS_CUBE\"", "#define LIGHT_POINT 1\n#define SHADOW_CUBE 1\n") \
    VARIANT("\"POINT\" \"SHADOWS_CUBE\" \"SHADOWS_SOFT\"", "#define LIGHT_POINT 1\n#define SHADOW_CUBE 1\n#define SHADOW_SOFT 1\n") \
    VARIANT("\"POINT_COOKIE\"", "#define LIGHT_POINT_COOKIE 1\n") \
    VARIANT("\"POINT_COOKIE\" \"SHADOWS_CUBE\"", "#define LIGHT_POINT_COOKIE 1\n#define SHADOW_CUBE 1\n") \
    VARIANT("\"POINT_COOKIE\" \"SHADOWS_CUBE\" \"SHADOWS_SOFT\"", "#define LIGHT_POINT_COOKIE 1\n#define SHADOW_CUBE 1\n#define SHADOW_SOFT 1\n") \
    VARIANT("\"SPOT\"", "#define LIGHT_SPOT 1\n") \
    VARIANT("\"SPOT\" \"SHADOWS_DEPTH\"", "#define LIGHT_SPOT 1\n#define SHADOW_DEPTH 1\n") \
    VARIANT("\"SPOT\" \"SHADOWS_DEPTH\" \"SHADOWS_SOFT\"", "#define LIGHT_SPOT 1\n#define SHADOW_DEPTH 1\n#define SHADOW_SOFT 1\n") \
    VARIANT("\"SPOT\" \"SHADOWS_DEPTH\" \"SHADOWS_NATIVE\"", "#define LIGHT_SPOT 1\n#define SHADOW_DEPTH 1\n#define SHADOW_NATIVE 1\n") \
    VARIANT("\"SPOT\" \"SHADOWS_DEPTH\" \"SHADOWS_NATIVE\" \"SHADOWS_SOFT\"", "#define LIGHT_SPOT 1\n#define SHADOW_DEPTH 1\n#define SHADOW_NATIVE 1\n#define SHADOW_SOFT 1\n")


// The deferred loop's light pass: one light added into the light buffer from
// the depth and normals the base pass left, over the light's volume or a
// screen quad. A pixel's world position lies along the interpolated ray from
// the camera: the volume's own vertices, or the quad's corners at the near
// plane, each with its depth. LDR buffers keep exp2(-light) and multiply it
// in (a cleared buffer is white); HDR buffers add the light itself.
#define PREPASS_LIGHT_VARIANT(KEYWORDS, DEFINES, OUTPUT)                                                       \
    "        SubProgram \"opengl \" { Keywords { " KEYWORDS " }\n"                                               \
    "\"!!GLSL\n" DEFINES                                                                                       \
    "uniform sampler2D _CameraDepthTexture;\nuniform sampler2D _CameraNormalsTexture;\n"                         \
    "uniform vec4 _LightPos;\nuniform vec4 _LightDir;\nuniform vec4 _LightColor;\nuniform float _LightAsQuad;\n"  \
    "uniform mat4 _LightMatrix0;\nuniform mat4 _Object2World;\n"                                                 \
    "uniform vec4 _ZBufferParams;\nuniform vec4 _ProjectionParams;\nuniform vec4 _WorldSpaceCameraPos;\n"        \
    "uniform vec4 _ScreenParams;\n"                                                                             \
    "#if defined(LIGHT_POINT_COOKIE)\nuniform samplerCube _LightTexture0;\n"                                     \
    "#elif defined(LIGHT_DIRECTIONAL_COOKIE)\nuniform sampler2D _LightTexture0;\n#endif\n"                       \
    "varying vec3 ray;\nvarying float rayDepth;\n"                                                              \
    "#ifdef VERTEX\n"                                                                                           \
    "void main() {\n"                                                                                           \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"                                                \
    "  vec3 volumeRay = (_Object2World * gl_Vertex).xyz - _WorldSpaceCameraPos.xyz;\n"                            \
    "  float volumeDepth = -(gl_ModelViewMatrix * gl_Vertex).z;\n"                                               \
    "  ray = mix(volumeRay, gl_MultiTexCoord0.xyz - _WorldSpaceCameraPos.xyz, _LightAsQuad);\n"                   \
    "  rayDepth = mix(volumeDepth, _ProjectionParams.y * 1.001, _LightAsQuad);\n"                                 \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "float falloff(float t) {\n"                                                                                \
    "  float value = 1.0 / (1.0 + 25.0 * t) * (1.0 - clamp((t - 0.64) / 0.36, 0.0, 1.0));\n"                     \
    "  return t > 1.0 ? 0.0 : value;\n"                                                                         \
    "}\n"                                                                                                       \
    MAP_SHADOW_FUNCTIONS                                                                                       \
    "void main() {\n"                                                                                           \
    "  vec2 uv = gl_FragCoord.xy / _ScreenParams.xy;\n"                                                          \
    "  float depth = 1.0 / (_ZBufferParams.z * texture2D(_CameraDepthTexture, uv).r + _ZBufferParams.w);\n"       \
    "  vec4 world = vec4(_WorldSpaceCameraPos.xyz + ray * (depth / rayDepth), 1.0);\n"                            \
    "  vec3 normal = normalize(texture2D(_CameraNormalsTexture, uv).xyz * 2.0 - 1.0);\n"                          \
    "#if defined(LIGHT_DIRECTIONAL) || defined(LIGHT_DIRECTIONAL_COOKIE)\n"                                     \
    "  vec3 toLight = -_LightDir.xyz;\n"                                                                        \
    "#if defined(LIGHT_DIRECTIONAL_COOKIE)\n"                                                                   \
    "  float atten = texture2D(_LightTexture0, (_LightMatrix0 * world).xy).a;\n"                                 \
    "#else\n  float atten = 1.0;\n#endif\n"                                                                     \
    "#else\n"                                                                                                   \
    "  vec3 toLight = _LightPos.xyz - world.xyz;\n"                                                              \
    "  float atten = falloff(dot(toLight, toLight) * _LightPos.w);\n"                                            \
    "#if defined(LIGHT_SPOT)\n"                                                                                 \
    "  vec4 coord = _LightMatrix0 * world;\n"                                                                   \
    "  float across = length(coord.xy / coord.w - 0.5) * 2.0;\n"                                                 \
    "  atten *= coord.w > 0.0 ? clamp((1.0 - across) * 4.0, 0.0, 1.0) : 0.0;\n"                                  \
    "#elif defined(LIGHT_POINT_COOKIE)\n"                                                                       \
    "  atten *= textureCube(_LightTexture0, (_LightMatrix0 * world).xyz).a;\n"                                   \
    "#endif\n"                                                                                                  \
    "#endif\n"                                                                                                  \
    "#if defined(SHADOW_SCREEN)\n"                                                                              \
    "  atten *= texture2D(_ShadowMapTexture, uv).r;\n"                                                           \
    "#elif defined(SHADOW_DEPTH) || defined(SHADOW_CUBE)\n"                                                      \
    "  atten *= mapShadow(world, depth);\n"                                                                      \
    "#endif\n"                                                                                                  \
    "  vec3 light = _LightColor.rgb * (max(0.0, dot(normal, normalize(toLight))) * atten);\n"                     \
    "  gl_FragColor = " OUTPUT ";\n"                                                                            \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "\"\n"                                                                                                      \
    "        }\n"
// Used once with exp2(-light) and Blend DstColor Zero, once with the plain light and Blend One
// One. Multiplying exponentials adds lights: 1 and 2 become 0.5 * 0.25 = 0.125, which -log2 turns
// back into 3 in the final pass. OUTPUT must therefore fit BLEND and the decoding in
// PREPASS_FINAL_VARIANTS. The keyword sets match those of LIGHT_ADD_VARIANTS, so a light kind
// added to one list belongs in the other. Here the spot's projected coordinate runs from 0 to 1,
// hence the 0.5 subtracted from it, while LIGHT_ADD_PROGRAM expects one centred on 0.
#define PREPASS_LIGHT_PASS(BLEND, OUTPUT)                                                                      \
    "    Pass {\n"                                                                                              \
    "      ZWrite Off Fog { Mode Off } " BLEND "\n"                                                             \
    "      Program \"vp\" {\n"                                                                                  \
    PREPASS_LIGHT_VARIANT("\"DIRECTIONAL\"", "#define LIGHT_DIRECTIONAL 1\n", OUTPUT)                          \
    PREPASS_LIGHT_VARIANT("\"DIRECTIONAL\" \"SHADOWS_SCREEN\"", "#define LIGHT_DIRECTIONAL 1\n#define SHADOW_SCREEN 1\n", OUTPUT) \
    PREPASS_LIGHT_VARIANT("\"DIRECTIONAL_COOKIE\"", "#define LIGHT_DIRECTIONAL_COOKIE 1\n", OUTPUT)            \
    PREPASS_LIGHT_VARIANT("\"DIRECTIONAL_COOKIE\" \"SHADOWS_SCREEN\"",                                        \
                          "#define LIGHT_DIRECTIONAL_COOKIE 1\n#define SHADOW_SCREEN 1\n", OUTPUT)             \
    PREPASS_LIGHT_VARIANT("\"POINT\"", "#define LIGHT_POINT 1\n", OUTPUT)                                      \
    PREPASS_LIGHT_VARIANT("\"POINT_COOKIE\"", "#define LIGHT_POINT_COOKIE 1\n", OUTPUT)                        \
    PREPASS_LIGHT_VARIANT("\"POINT\" \"SHADOWS_CUBE\"", "#define LIGHT_POINT 1\n#define SHADOW_CUBE 1\n", OUTPUT) \
    PREPASS_LIGHT_VARIANT("\"POINT\" \"SHADOWS_CUBE\" \"SHADOWS_SOFT\"",                                        \
                          "#define LIGHT_POINT 1\n#define SHADOW_CUBE 1\n#define SHADOW_SOFT 1\n", OUTPUT)       \
    PREPASS_LIGHT_VARIANT("\"POINT_COOKIE\" \"SHADOWS_CUBE\"", "#define LIGHT_POINT_COOKIE 1\n#define SHADOW_CUBE 1\n", OUTPUT) \
    PREPASS_LIGHT_VARIANT("\"POINT_COOKIE\" \"SHADOWS_CUBE\" \"SHADOWS_SOFT\"",                                 \
                          "#define LIGHT_POINT_COOKIE 1\n#define SHADOW_CUBE 1\n#define SHADOW_SOFT 1\n", OUTPUT) \
    PREPASS_LIGHT_VARIANT("\"SPOT\"", "#define LIGHT_SPOT 1\n", OUTPUT)                                        \
    PREPASS_LIGHT_VARIANT("\"SPOT\" \"SHADOWS_DEPTH\"", "#define LIGHT_SPOT 1\n#define SHADOW_DEPTH 1\n", OUTPUT) \
    PREPASS_LIGHT_VARIANT("\"SPOT\" \"SHADOWS_DEPTH\" \"SHADOWS_SOFT\"",                                        \
                          "#define LIGHT_SPOT 1\n#define SHADOW_DEPTH 1\n#define SHADOW_SOFT 1\n", OUTPUT)       \
    PREPASS_LIGHT_VARIANT("\"SPOT\" \"SHADOWS_DEPTH\" \"SHADOWS_NATIVE\"",                                      \
                          "#define LIGHT_SPOT 1\n#define SHADOW_DEPTH 1\n#define SHADOW_NATIVE 1\n", OUTPUT)     \
    PREPASS_LIGHT_VARIANT("\"SPOT\" \"SHADOWS_DEPTH\" \"SHADOWS_NATIVE\" \"SHADOWS_SOFT\"",                     \
                          "#define LIGHT_SPOT 1\n#define SHADOW_DEPTH 1\n#define SHADOW_NATIVE 1\n#define SHADOW_SOFT 1\n", OUTPUT) \
    "      }\n"                                                                                                 \
    "    }\n"

// The main directional light's shadow gathered on screen from the depth
// texture: each pixel's world position from its depth along the ray to the
// far plane's corner (texture coordinate 1), then the shadow map's cascade
// that holds it. SELECT picks the cascade weights; MAP and LIT declare and
// read the map: compared in the sampler where the device has native shadow
// maps, else a depth texture compared here.
#define PREPASS_COLLECT_NATIVE_MAP "uniform sampler2DShadow _ShadowMapTexture;\n"
// The sampler compares coord.z with the stored depth itself and returns how lit the point is, so
// no test follows. shadow2D takes a sampler2DShadow, so this expression goes only with
// PREPASS_COLLECT_NATIVE_MAP. It names "coord", which PREPASS_COLLECT_VARIANT declares just before
// the place where LIT is inserted.
#define PREPASS_COLLECT_NATIVE_LIT "shadow2D(_ShadowMapTexture, coord.xyz).r"
// Declares the same uniform name as the native variant, with the ordinary sampler type, so the
// code that binds the map need not use two names. A program can hold only one of the two
// declarations, which is why MAP is a parameter rather than part of the shared declarations.
#define PREPASS_COLLECT_DEPTH_MAP "uniform sampler2D _ShadowMapTexture;\n"
// The outer parentheses keep the conditional whole as the last argument of the surrounding mix. A
// stored depth of 0.40 against a coord.z of 0.45 means something nearer the light was drawn there,
// giving 0; equal depths count as lit, so a surface that recorded itself exactly is not shadowed.
// It is a single hard comparison: the result is 0 or 1, with no values in between.
#define PREPASS_COLLECT_DEPTH_LIT "(texture2D(_ShadowMapTexture, coord.xy).r < coord.z ? 0.0 : 1.0)"
// At a far plane of 1000 a pixel at view depth 250 lies a quarter of the way along farRay, which
// yields its world position without an inverse projection. SELECT must declare "weights" with at
// most one 1, so that the sum of the four products is a single cascade's coordinate. With no
// cascade chosen coord is zero, and the depth comparison then finds the pixel lit. No division by
// w follows, so the matrices have to be affine, as for a directional light. The fade adds onto the
// shadow: a z of 0.1 and w of -9 give 0 at distance 90, 0.5 at 95 and full light from 100.
#define PREPASS_COLLECT_VARIANT(KEYWORDS, MAP, LIT, SELECT, DISTANCE)                                          \
    "        SubProgram \"opengl \" {" KEYWORDS "\n"                                                             \
    "\"!!GLSL\n"                                                                                                \
    "uniform sampler2D _CameraDepthTexture;\nuniform vec4 _ZBufferParams;\nuniform vec4 _ProjectionParams;\n"    \
    "uniform vec4 _WorldSpaceCameraPos;\n"                                                                      \
    "uniform mat4 _World2Shadow;\nuniform mat4 _World2Shadow1;\nuniform mat4 _World2Shadow2;\n"                   \
    "uniform mat4 _World2Shadow3;\nuniform vec4 _LightSplitsNear;\nuniform vec4 _LightSplitsFar;\n"               \
    "uniform vec4 zarvo_ShadowSplitSpheres0;\nuniform vec4 zarvo_ShadowSplitSpheres1;\n"                          \
    "uniform vec4 zarvo_ShadowSplitSpheres2;\nuniform vec4 zarvo_ShadowSplitSpheres3;\n"                          \
    "uniform vec4 zarvo_ShadowSplitSqRadii;\nuniform vec4 _LightShadowData;\n"                                   \
    "uniform vec4 zarvo_ShadowFadeCenterAndType;\n" MAP                                                        \
    "varying vec2 uv;\nvarying vec3 farRay;\n"                                                                  \
    "#ifdef VERTEX\n"                                                                                           \
    "void main() {\n"                                                                                           \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"                                                \
    "  uv = gl_MultiTexCoord0.xy;\n"                                                                            \
    "  farRay = gl_MultiTexCoord1.xyz - _WorldSpaceCameraPos.xyz;\n"                                             \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    "  float viewDepth = 1.0 / (_ZBufferParams.z * texture2D(_CameraDepthTexture, uv).r + _ZBufferParams.w);\n"   \
    "  vec4 worldPosition = vec4(_WorldSpaceCameraPos.xyz + farRay * (viewDepth / _ProjectionParams.z), 1.0);\n"  \
    SELECT                                                                                                      \
    "  vec4 coord = _World2Shadow * worldPosition * weights.x + _World2Shadow1 * worldPosition * weights.y +\n"   \
    "               _World2Shadow2 * worldPosition * weights.z + _World2Shadow3 * worldPosition * weights.w;\n"   \
    "  float shadow = mix(_LightShadowData.x, 1.0, " LIT ");\n"                                                  \
    "  float distance = " DISTANCE ";\n"                                                                        \
    "  gl_FragColor = vec4(clamp(shadow + clamp(distance * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0), 0.0, 1.0));\n" \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "\"\n"                                                                                                      \
    "        }\n"
#define PREPASS_SPLIT_SPHERE(I) \
    "dot(worldPosition.xyz - zarvo_ShadowSplitSpheres" #I ".xyz, worldPosition.xyz - zarvo_ShadowSplitSpheres" #I ".xyz)"
// The cascade by view depth between the split distances, or by the split spheres.
#define PREPASS_COLLECT_SPLITS                                                                                  \
    "  vec4 weights = vec4(greaterThanEqual(vec4(viewDepth), _LightSplitsNear)) * vec4(lessThan(vec4(viewDepth), _LightSplitsFar));\n"
// First marks the spheres that contain the pixel, then subtracts each mark from its right
// neighbour so that only the first survives. A pixel outside sphere 0 but inside the others starts
// as (0, 1, 1, 1); yzw minus xyz is (1, 0, 0), which leaves (0, 1, 0, 0), the second cascade.
// Inside all four, (1, 1, 1, 1) becomes (1, 0, 0, 0), and outside all of them the weights stay
// zero. It relies on the spheres growing around one another: (1, 0, 1, 1) would end as (1, 0, 1,
// 0) and blend two cascades' coordinates. The clamp removes the -1 that a lone leading mark
// leaves.
#define PREPASS_COLLECT_SPHERES                                                                                 \
    "  vec4 weights = vec4(lessThan(vec4(" PREPASS_SPLIT_SPHERE(0) ", " PREPASS_SPLIT_SPHERE(1) ", "               \
    PREPASS_SPLIT_SPHERE(2) ", " PREPASS_SPLIT_SPHERE(3) "), zarvo_ShadowSplitSqRadii));\n"                       \
    "  weights.yzw = clamp(weights.yzw - weights.xyz, 0.0, 1.0);\n"
// Goes with PREPASS_COLLECT_SPHERES as "viewDepth" goes with PREPASS_COLLECT_SPLITS, so the fade
// measures distance in the same way as the cascades are chosen. Measured from a centre, shadows
// end on a sphere and turning the view does not move the edge; view depth would end them on a
// plane that swings with the camera. SHADOW_COLLECTOR_SPHERES_FRAGMENT uses the same measure, so
// both paths fade at the same place.
#define PREPASS_COLLECT_SPHERE_DISTANCE "length(worldPosition.xyz - zarvo_ShadowFadeCenterAndType.xyz)"

// Diffuse's final pass in the deferred loop: the albedo times the light the
// light buffer gathered at this pixel plus the ambient (and probe) light in
// the spherical harmonics. With LIGHTMAP the object's lightmap (read as the
// forward base pass reads it) takes the place of the harmonics: the light
// buffer then holds only the real-time lights, which the loop's stencil keeps
// off baked pixels for lights already in the lightmap, as the forward path
// leaves them out of a lightmapped object's passes.
#define PREPASS_FINAL_PROGRAM(KEYWORDS, DEFINES, LIGHT, SURFACE_DECLS, VERTEX_FUNCTIONS, VERTEX_SETUP, SURFACE_VERTEX, SURFACE_ALBEDO, ALPHA) \
    "        SubProgram \"opengl \" {" KEYWORDS "\n"                                                             \
    "\"!!GLSL\n" DEFINES                                                                                        \
    SURFACE_DECLS                               \
    "uniform sampler2D _LightBuffer;\nuniform vec4 _ScreenParams;\n"                                            \
    ""                                                                                        \
    "#if defined(LIGHTMAP)\n"                                                                                   \
    LIGHTMAP_DECLS                                                                                              \
    "#else\n"                                                                                                   \
    "uniform mat4 _Object2World;\n"                                                                             \
    "uniform vec4 zarvo_SHAr;\nuniform vec4 zarvo_SHAg;\nuniform vec4 zarvo_SHAb;\nuniform vec4 zarvo_SHBr;\n"    \
    "uniform vec4 zarvo_SHBg;\nuniform vec4 zarvo_SHBb;\nuniform vec4 zarvo_SHC;\n"                              \
    "varying vec3 worldNormal;\n"                                                                               \
    "#endif\n"                                                                                                  \
    VERTEX_MAIN(VERTEX_FUNCTIONS, VERTEX_SETUP)                                                         \
    SURFACE_VERTEX                                           \
    "#if defined(LIGHTMAP)\n"                                                                                   \
    LIGHTMAP_VERTEX                                                                                             \
    "#else\n"                                                                                                   \
    "  worldNormal = (_Object2World * vec4(vertexNormal, 0.0)).xyz;\n"                                           \
    "#endif\n"                                                                                                  \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    SURFACE_ALBEDO                                                        \
    "#if defined(LIGHTMAP)\n"                                                                                   \
    "  vec3 baked = 2.0 * texture2D(zarvo_Lightmap, lightmapUV).rgb;\n"                                         \
    "#else\n"                                                                                                   \
    "  vec4 n = vec4(normalize(worldNormal), 1.0);\n"                                                           \
    "  vec3 baked = vec3(dot(zarvo_SHAr, n), dot(zarvo_SHAg, n), dot(zarvo_SHAb, n));\n"                         \
    "  vec4 quadratic = n.xyzz * n.yzzx;\n"                                                                     \
    "  baked += vec3(dot(zarvo_SHBr, quadratic), dot(zarvo_SHBg, quadratic), dot(zarvo_SHBb, quadratic));\n"      \
    "  baked += zarvo_SHC.rgb * (n.x * n.x - n.y * n.y);\n"                                                      \
    "#endif\n"                                                                                                  \
    "  vec4 buffer = texture2D(_LightBuffer, gl_FragCoord.xy / _ScreenParams.xy);\n"                             \
    "  gl_FragColor = vec4(albedo.rgb * (" LIGHT " + baked), " ALPHA ");\n"                                       \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "\"\n"                                                                                                      \
    "        }\n"
// The counterpart of LIGHT_ADD_VARIANT for the deferred loop's last pass, used by Diffuse and the
// terrain. SURFACE_ALBEDO must leave an "albedo" whose .rgb can be read, and ALPHA is the text of
// a GLSL expression placed after it, so it may refer to "albedo" if that has an alpha.
// PLAIN_VERTEX_SETUP matches the untouched gl_Vertex that PLAIN_PREPASS_BASE_PASS draws, so both
// passes cover the same pixels.
#define PREPASS_FINAL_VARIANT(KEYWORDS, DEFINES, LIGHT, SURFACE_DECLS, SURFACE_VERTEX, SURFACE_ALBEDO, ALPHA)      \
    PREPASS_FINAL_PROGRAM(KEYWORDS, DEFINES, LIGHT, SURFACE_DECLS, "", PLAIN_VERTEX_SETUP, SURFACE_VERTEX,      \
                          SURFACE_ALBEDO, ALPHA)
// Keeps the surface's own alpha, unlike the terrain and the trees. In an LDR buffer a value of
// 0.25 decodes to a light of 2, so an albedo of 0.5 gives 1.0 plus half the baked light; an
// untouched white pixel decodes to 0 and shows the baked light alone. The lower bound of 0.0001 in
// the decoding keeps a buffer multiplied down to 0 from giving an infinite logarithm and caps the
// light at about 13.3. The HDR variants read the buffer as it is.
#define DIFFUSE_PREPASS_FINAL_VARIANT(KEYWORDS, DEFINES, LIGHT)                                                 \
    PREPASS_FINAL_VARIANT(KEYWORDS, DEFINES, LIGHT,                                                             \
                          "uniform vec4 _Color;\nuniform sampler2D _MainTex;\nuniform vec4 _MainTex_ST;\nvarying vec2 uv;\n", \
                          "  uv = gl_MultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;\n",                   \
                          "  vec4 albedo = texture2D(_MainTex, uv) * _Color;\n", "albedo.a")
// The four kinds of final pass: LDR or HDR light buffer, with or without a lightmap.
#define PREPASS_FINAL_VARIANTS(VARIANT)                                                                         \
    VARIANT("", "", "-log2(max(buffer.rgb, vec3(0.0001)))")                                                     \
    VARIANT(" Keywords { \"HDR_LIGHT_PREPASS_ON\" }", "", "buffer.rgb")                                          \
    VARIANT(" Keywords { \"LIGHTMAP_ON\" }", "#define LIGHTMAP 1\n", "-log2(max(buffer.rgb, vec3(0.0001)))")    \
    VARIANT(" Keywords { \"LIGHTMAP_ON\" \"HDR_LIGHT_PREPASS_ON\" }", "#define LIGHTMAP 1\n", "buffer.rgb")
// The alpha is given as a constant because TERRAIN_SPLAT_ALBEDO declares "albedo" as a vec3, on
// which albedo.a would not compile. Reuses the splat declarations, tiling and blend of the forward
// variant, so the ground's colour does not depend on the path that draws it; only the first-pass
// shader includes these variants, through TERRAIN_PREPASS_PASSES.
#define TERRAIN_PREPASS_FINAL_VARIANT(KEYWORDS, DEFINES, LIGHT)                                                 \
    PREPASS_FINAL_VARIANT(KEYWORDS, DEFINES, LIGHT, TERRAIN_SPLAT_DECLS, TERRAIN_SPLAT_VERTEX, TERRAIN_SPLAT_ALBEDO, "0.0")

// The immediate-mode GUI's shaders: the texture (scaled to its own texels)
// times the vertex colour, blended over the screen; with MASK the alpha is
// also taken from the GUI's clip mask, sampled where _GUIClipTextureMatrix
// maps the GUI position, so that nothing shows outside the visible rect.
// COVERAGE takes only the texture's alpha (glyphs).
#define GUI_SHADER(NAME, COLOR, MASK_DECLARE, MASK_COORD, MASK, COMBINE)                                   \
    "Shader \"" NAME "\" {\n"                                                                                \
    "  Properties { _MainTex (\"Texture\", 2D) = \"white\" { } }\n"                                           \
    "  SubShader {\n"                                                                                         \
    "    Tags { \"Queue\" = \"Transparent\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"Transparent\" }\n" \
    "    Pass {\n"                                                                                            \
    "      Lighting Off Cull Off ZTest Always ZWrite Off Fog { Mode Off }\n"                                  \
    "      Blend SrcAlpha OneMinusSrcAlpha\n"                                                                 \
    "      Program \"vp\" {\n"                                                                               \
    "        SubProgram \"opengl \" {\n"                                                                     \
    "\"!!GLSL\n"                                                                                             \
    "uniform sampler2D _MainTex;\n"                                                                          \
    "uniform vec4 _MainTex_ST;\n" MASK_DECLARE                                                               \
    "varying vec2 uv;\n"                                                                                     \
    "varying vec4 color;\n"                                                                                  \
    "#ifdef VERTEX\n"                                                                                        \
    "void main() {\n"                                                                                        \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"                                             \
    "  uv = gl_MultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;\n"                                         \
    "  color = gl_Color;\n" MASK_COORD                                                                       \
    "}\n"                                                                                                    \
    "#endif\n"                                                                                               \
    "#ifdef FRAGMENT\n"                                                                                      \
    "void main() {\n"                                                                                        \
    "  vec4 texel = texture2D(_MainTex, uv);\n"                                                              \
    "  vec4 result = " COLOR ";\n"                                                                           \
    "  gl_FragColor = vec4(result.rgb, result.a" MASK ");\n"                                                 \
    "}\n"                                                                                                    \
    "#endif\n"                                                                                               \
    "\"\n"                                                                                                   \
    "        }\n"                                                                                             \
    "      }\n"                                                                                               \
    "    }\n"                                                                                                 \
    "  }\n"                                                                                                   \
    "  // Devices without programs combine through a texture stage, unmasked.\n"                              \
    "  SubShader {\n"                                                                                         \
    "    Pass {\n"                                                                                            \
    "      Lighting Off Cull Off ZTest Always ZWrite Off Fog { Mode Off }\n"                                  \
    "      Blend SrcAlpha OneMinusSrcAlpha\n"                                                                 \
    "      BindChannels { Bind \"Vertex\", vertex Bind \"Color\", color Bind \"TexCoord\", texcoord }\n"        \
    "      SetTexture [_MainTex] { Combine " COMBINE " }\n"                                                     \
    "    }\n"                                                                                                 \
    "  }\n"                                                                                                   \
    "  Fallback Off\n"                                                                                        \
    "}\n"
// A font's glyphs are coverage in alpha: the text keeps the vertex colour.
#define GUI_COMBINE_TEXT "primary, texture alpha * primary"
// The texture-stage form of "texel * color", the expression the image shaders pass as COLOR. The
// two have to be changed together, or images would look different on devices that fall back to the
// second subshader.
#define GUI_COMBINE_IMAGE "texture * primary"
// One of three pieces that belong together: this declares "clipUV" and the clip texture,
// GUI_MASK_COORD writes the varying in the vertex main and GUI_MASK reads it in the fragment main.
// A shader passes the three together or, as the unclipped GUI texture does, none; passing only
// some leaves a name undeclared or a varying unwritten. It starts on a line of its own because
// GUI_SHADER ends the preceding declaration with a newline.
#define GUI_MASK_DECLARE "uniform sampler2D _GUIClipTexture;\nuniform mat4 _GUIClipTextureMatrix;\nvarying vec2 clipUV;\n"
// The model-view matrix is applied first, so the clip matrix receives the vertex where the GUI's
// own transform has put it: an element that is moved or scaled is clipped at the place where it
// appears, not where it was laid out. Only xy is kept and w is not divided out, so
// _GUIClipTextureMatrix has to be affine for the mask to line up.
#define GUI_MASK_COORD "  clipUV = (_GUIClipTextureMatrix * (gl_ModelViewMatrix * gl_Vertex)).xy;\n"
// Begins with the multiplication because GUI_SHADER puts it straight after "result.a", giving
// "result.a * texture2D(_GUIClipTexture, clipUV).a". A result alpha of 0.8 under a mask of 0
// becomes 0, and with the blend by source alpha the screen keeps its colour there; under a mask of
// 1 it stays 0.8. Colour is left alone, as darkening it as well would leave dark fringes where the
// mask is partial.
#define GUI_MASK " * texture2D(_GUIClipTexture, clipUV).a"


// The UI canvases' shaders: the texture times the vertex colour, blended,
// lit by nothing. The depth test is the canvases' global
// "zarvo_GUIZTestMode" (always over the screen, less-or-equal inside a
// camera's scene); masks draw with copies whose stencil properties add and
// take away their bit. The font variant takes only the glyph's alpha.
#define UI_SHADER(NAME, COLOR, COMBINE)                                                                  \
    "Shader \"" NAME "\" {\n"                                                                              \
    "  Properties {\n"                                                                                    \
    "    _MainTex (\"Texture\", 2D) = \"white\" { }\n"                                                     \
    "    _StencilComp (\"Stencil Comparison\", Float) = 8\n"                                               \
    "    _Stencil (\"Stencil ID\", Float) = 0\n"                                                           \
    "    _StencilOp (\"Stencil Operation\", Float) = 0\n"                                                  \
    "    _StencilWriteMask (\"Stencil Write Mask\", Float) = 255\n"                                        \
    "    _StencilReadMask (\"Stencil Read Mask\", Float) = 255\n"                                          \
    "    _ColorMask (\"Color Mask\", Float) = 15\n"                                                        \
    "  }\n"                                                                                               \
    "  SubShader {\n"                                                                                     \
    "    Tags { \"Queue\" = \"Transparent\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"Transparent\" }\n" \
    "    Stencil {\n"                                                                                     \
    "      Ref [_Stencil]\n"                                                                              \
    "      Comp [_StencilComp]\n"                                                                         \
    "      Pass [_StencilOp]\n"                                                                           \
    "      ReadMask [_StencilReadMask]\n"                                                                 \
    "      WriteMask [_StencilWriteMask]\n"                                                               \
    "    }\n"                                                                                             \
    "    Pass {\n"                                                                                        \
    "      Cull Off Lighting Off ZWrite Off Fog { Mode Off }\n"                                            \
    "      ZTest [zarvo_GUIZTestMode]\n"                                                                  \
    "      Blend SrcAlpha OneMinusSrcAlpha\n"                                                             \
    "      ColorMask [_ColorMask]\n"                                                                      \
    "      Program \"vp\" {\n"                                                                           \
    "        SubProgram \"opengl \" {\n"                                                                 \
    "\"!!GLSL\n"                                                                                         \
    "uniform sampler2D _MainTex;\n"                                                                      \
    "varying vec2 uv;\n"                                                                                 \
    "varying vec4 color;\n"                                                                              \
    "#ifdef VERTEX\n"                                                                                    \
    "void main() {\n"                                                                                    \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"                                         \
    "  uv = gl_MultiTexCoord0.xy;\n"                                                                     \
    "  color = gl_Color;\n"                                                                              \
    "}\n"                                                                                                \
    "#endif\n"                                                                                           \
    "#ifdef FRAGMENT\n"                                                                                  \
    "void main() {\n"                                                                                    \
    "  vec4 texel = texture2D(_MainTex, uv);\n"                                                          \
    "  gl_FragColor = " COLOR ";\n"                                                                      \
    "}\n"                                                                                                \
    "#endif\n"                                                                                           \
    "\"\n"                                                                                               \
    "        }\n"                                                                                         \
    "      }\n"                                                                                           \
    "    }\n"                                                                                             \
    "  }\n"                                                                                               \
    "  // Devices without programs combine through a texture stage.\n"                                    \
    "  SubShader {\n"                                                                                     \
    "    Tags { \"Queue\" = \"Transparent\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"Transparent\" }\n" \
    "    Pass {\n"                                                                                        \
    "      Cull Off Lighting Off ZWrite Off Fog { Mode Off }\n"                                            \
    "      ZTest [zarvo_GUIZTestMode]\n"                                                                  \
    "      ColorMask [_ColorMask]\n"                                                                      \
    "      Blend SrcAlpha OneMinusSrcAlpha\n"                                                             \
    "      BindChannels { Bind \"Vertex\", vertex Bind \"Color\", color Bind \"TexCoord\", texcoord }\n"  \
    "      SetTexture [_MainTex] { Combine " COMBINE " }\n"                                               \
    "    }\n"                                                                                             \
    "  }\n"                                                                                               \
    "  Fallback Off\n"                                                                                    \
    "}\n"

// Diffuse lit per vertex by the fixed-function lights: the texture times the lit colour.
#define DIFFUSE_VERTEX_PASS                                                             \
    "    Pass {\n"                                                                      \
    "      Name \"BASE\"\n"                                                             \
    "      Tags { \"LightMode\" = \"Vertex\" }\n"                                         \
    "      Lighting On\n"                                                               \
    "      Material { Diffuse [_Color] Ambient [_Color] }\n"                              \
    "      SetTexture [_MainTex] { Combine texture * primary Double, texture * primary }\n" \
    "    }\n"

// What a shadow-collector pass shares: the cascades' matrices and their
// choice by view depth or by the split spheres, the strength and the fade,
// over the varyings "worldPosition" and "viewDepth" its vertex program fills.
#define SHADOW_COLLECTOR_DECLS \
    "uniform mat4 _Object2World;\n" \
    "uniform mat4 _World2Shadow;\n" \
    "uniform mat4 _World2Shadow1;\n" \
    "uniform mat4 _World2Shadow2;\n" \
    "uniform mat4 _World2Shadow3;\n" \
    "uniform vec4 _LightSplitsNear;\n" \
    "uniform vec4 _LightSplitsFar;\n" \
    "uniform vec4 zarvo_ShadowSplitSpheres0;\n" \
    "uniform vec4 zarvo_ShadowSplitSpheres1;\n" \
    "uniform vec4 zarvo_ShadowSplitSpheres2;\n" \
    "uniform vec4 zarvo_ShadowSplitSpheres3;\n" \
    "uniform vec4 zarvo_ShadowSplitSqRadii;\n" \
    "uniform vec4 _LightShadowData;\n" \
    "uniform vec4 zarvo_ShadowFadeCenterAndType;\n" \
    "uniform vec4 _WorldSpaceCameraPos;\n" \
    "uniform sampler2DShadow _ShadowMapTexture;\n" \
    "varying vec4 worldPosition;\n" \
    "varying float viewDepth;\n"
// Near is tested with "at least" and far with "less than", so a pixel exactly on a boundary
// belongs to one cascade only. With nears of (0, 10, 30, 70) and fars of (10, 30, 70, 150), a
// depth of 10 gives (1, 1, 0, 0) * (0, 1, 1, 1) = (0, 1, 0, 0). Both tests passing twice would add
// two cascades' coordinates into a meaningless one. The map is declared as a sampler2DShadow in
// SHADOW_COLLECTOR_DECLS, so the comparison happens in the sampler. This text writes gl_FragColor
// and belongs at the end of main, after any cut.
#define SHADOW_COLLECTOR_SPLITS_FRAGMENT \
    "  vec4 weights = vec4(greaterThanEqual(vec4(viewDepth), _LightSplitsNear)) * vec4(lessThan(vec4(viewDepth), _LightSplitsFar));\n" \
    "  vec4 coord = _World2Shadow * worldPosition * weights.x + _World2Shadow1 * worldPosition * weights.y +\n" \
    "               _World2Shadow2 * worldPosition * weights.z + _World2Shadow3 * worldPosition * weights.w;\n" \
    "  float lit = shadow2D(_ShadowMapTexture, coord.xyz).r;\n" \
    "  float shadow = mix(_LightShadowData.x, 1.0, lit);\n" \
    "  float distance = viewDepth;\n" \
    "  shadow = clamp(shadow + clamp(distance * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0), 0.0, 1.0);\n" \
    "  gl_FragColor = vec4(shadow);\n"
// Picks the first sphere holding the point, as PREPASS_COLLECT_SPHERES does, so objects collected
// one by one and the deferred full-screen pass agree on the cascade; a change to the choice or the
// fade belongs in both. The fade is added to the shadow and the sum clamped: an occluded pixel
// with a strength value of 0.3 shows 0.3 close by, 0.8 where the fade reaches 0.5, and 1.3 clamped
// to 1 at the end, so shadows dissolve without ever brightening a lit pixel above 1. "viewDepth"
// is not read in this variant.
#define SHADOW_COLLECTOR_SPHERES_FRAGMENT \
    "  vec4 weights = vec4(lessThan(vec4(dot(worldPosition.xyz - zarvo_ShadowSplitSpheres0.xyz, worldPosition.xyz - zarvo_ShadowSplitSpheres0.xyz), dot(worldPosition.xyz - zarvo_ShadowSplitSpheres1.xyz, worldPosition.xyz - zarvo_ShadowSplitSpheres1.xyz), dot(worldPosition.xyz - zarvo_ShadowSplitSpheres2.xyz, worldPosition.xyz - zarvo_ShadowSplitSpheres2.xyz), dot(worldPosition.xyz - zarvo_ShadowSplitSpheres3.xyz, worldPosition.xyz - zarvo_ShadowSplitSpheres3.xyz)), zarvo_ShadowSplitSqRadii));\n" \
    "  weights.yzw = clamp(weights.yzw - weights.xyz, 0.0, 1.0);\n" \
    "  vec4 coord = _World2Shadow * worldPosition * weights.x + _World2Shadow1 * worldPosition * weights.y +\n" \
    "               _World2Shadow2 * worldPosition * weights.z + _World2Shadow3 * worldPosition * weights.w;\n" \
    "  float lit = shadow2D(_ShadowMapTexture, coord.xyz).r;\n" \
    "  float shadow = mix(_LightShadowData.x, 1.0, lit);\n" \
    "  float distance = length(worldPosition.xyz - zarvo_ShadowFadeCenterAndType.xyz);\n" \
    "  shadow = clamp(shadow + clamp(distance * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0), 0.0, 1.0);\n" \
    "  gl_FragColor = vec4(shadow);\n"

// A point light's caster: the distance from the light over its range, spread
// over a colour's four bytes.
#define CUBE_CASTER_FRAGMENT \
    "  float distance = min(length(fromLight) * _LightPositionRange.w, 0.999);\n" \
    "  vec4 bytes = fract(vec4(1.0, 255.0, 65025.0, 16581375.0) * distance);\n" \
    "  gl_FragColor = bytes - bytes.yzww * vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0);\n"

// The shadow passes of an object drawn where its vertices stand: the caster
// (depth with the light's bias, or for a point light its distance spread over
// a colour's four bytes) and the collector for the screen.
#define PLAIN_SHADOW_PASSES \
    "    Pass {\n" \
    "      Name \"SHADOWCASTER\"\n" \
    "      Tags { \"LightMode\" = \"ShadowCaster\" }\n" \
    "      Fog { Mode Off }\n" \
    "      Program \"vp\" {\n" \
    "        SubProgram \"opengl \" {\n" \
    "\"!!GLSL\n" \
    "uniform vec4 zarvo_LightShadowBias;\n" \
    "#ifdef VERTEX\n" \
    "void main() {\n" \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n" \
    "  gl_Position.z += zarvo_LightShadowBias.x * gl_Position.w;\n" \
    "}\n" \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "void main() { gl_FragColor = vec4(0.0); }\n" \
    "#endif\n" \
    "\"\n" \
    "        }\n" \
    "        SubProgram \"opengl \" { Keywords { \"SHADOWS_CUBE\" }\n" \
    "\"!!GLSL\n" \
    "uniform mat4 _Object2World;\n" \
    "uniform vec4 _LightPositionRange;\n" \
    "varying vec3 fromLight;\n" \
    "#ifdef VERTEX\n" \
    "void main() {\n" \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n" \
    "  fromLight = (_Object2World * gl_Vertex).xyz - _LightPositionRange.xyz;\n" \
    "}\n" \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "void main() {\n" \
    CUBE_CASTER_FRAGMENT \
    "}\n" \
    "#endif\n" \
    "\"\n" \
    "        }\n" \
    "      }\n" \
    "    }\n" \
    "    Pass {\n" \
    "      Name \"SHADOWCOLLECTOR\"\n" \
    "      Tags { \"LightMode\" = \"ShadowCollector\" }\n" \
    "      Fog { Mode Off }\n" \
    "      Program \"vp\" {\n" \
    "        SubProgram \"opengl \" {\n" \
    "\"!!GLSL\n" \
    SHADOW_COLLECTOR_DECLS \
    "#ifdef VERTEX\n" \
    "void main() {\n" \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n" \
    "  worldPosition = _Object2World * gl_Vertex;\n" \
    "  viewDepth = -(gl_ModelViewMatrix * gl_Vertex).z;\n" \
    "}\n" \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "void main() {\n" \
    SHADOW_COLLECTOR_SPLITS_FRAGMENT \
    "}\n" \
    "#endif\n" \
    "\"\n" \
    "        }\n" \
    "        SubProgram \"opengl \" { Keywords { \"SHADOWS_SPLIT_SPHERES\" }\n" \
    "\"!!GLSL\n" \
    SHADOW_COLLECTOR_DECLS \
    "#ifdef VERTEX\n" \
    "void main() {\n" \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n" \
    "  worldPosition = _Object2World * gl_Vertex;\n" \
    "  viewDepth = -(gl_ModelViewMatrix * gl_Vertex).z;\n" \
    "}\n" \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "void main() {\n" \
    SHADOW_COLLECTOR_SPHERES_FRAGMENT \
    "}\n" \
    "#endif\n" \
    "\"\n" \
    "        }\n" \
    "      }\n" \
    "    }\n"

// The deferred base pass of an object drawn where its vertices stand: its
// world normals, for the light pass.
#define PLAIN_PREPASS_BASE_PASS \
    "    Pass {\n" \
    "      Name \"PREPASS\"\n" \
    "      Tags { \"LightMode\" = \"PrePassBase\" }\n" \
    "      Fog { Mode Off }\n" \
    "      Program \"vp\" {\n" \
    "        SubProgram \"opengl \" {\n" \
    "\"!!GLSL\n" \
    "uniform mat4 _Object2World;\n" \
    "varying vec3 worldNormal;\n" \
    "#ifdef VERTEX\n" \
    "void main() {\n" \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n" \
    "  worldNormal = (_Object2World * vec4(gl_Normal, 0.0)).xyz;\n" \
    "}\n" \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "void main() { gl_FragColor = vec4(normalize(worldNormal) * 0.5 + 0.5, 0.0); }\n" \
    "#endif\n" \
    "\"\n" \
    "        }\n" \
    "      }\n" \
    "    }\n"

// The splats in the deferred loop: normals from the plain base pass, then the
// blended layers times the light buffer. The add-pass shader has none, so its
// layers draw in the forward loop over the deferred frame.
#define TERRAIN_PREPASS_PASSES                                                                                  \
    PLAIN_PREPASS_BASE_PASS                                                                                     \
    "    Pass {\n"                                                                                              \
    "      Name \"PREPASS\"\n"                                                                                  \
    "      Tags { \"LightMode\" = \"PrePassFinal\" }\n"                                                        \
    "      ZWrite Off\n"                                                                                        \
    "      Program \"vp\" {\n"                                                                                  \
    PREPASS_FINAL_VARIANTS(TERRAIN_PREPASS_FINAL_VARIANT)                                                       \
    "      }\n"                                                                                                 \
    "    }\n"

// Terrain trees. The mesh shader bends the tree by the tree renderer's
// "_TerrainEngineBendTree" (a stand-alone tree, which has none, sways by the
// "_Wind" its Tree component writes), scales it by "_Scale", squashes it
// toward the plane of "_SquashPlaneNormal" as it fades into its billboard,
// and lights it by the four directional lights the tree renderer collects
// plus the ambient, or by its lightmap; point and spot lights add on in the
// additive pass, and a deferred camera lights it from the light buffer. Its
// "BillboardShader" draws the imposter pictures: the unlit tint, its alpha
// scaled so that the billboards' cut at one half matches the mesh's
// "_Cutoff".
#define TREE_LIGHT_UNIFORMS                                                                                     \
    "uniform vec4 _TerrainTreeLightDirections0;\nuniform vec4 _TerrainTreeLightDirections1;\n"                  \
    "uniform vec4 _TerrainTreeLightDirections2;\nuniform vec4 _TerrainTreeLightDirections3;\n"                  \
    "uniform vec4 _TerrainTreeLightColors0;\nuniform vec4 _TerrainTreeLightColors1;\n"                          \
    "uniform vec4 _TerrainTreeLightColors2;\nuniform vec4 _TerrainTreeLightColors3;\n"                          \
    "uniform vec4 glstate_lightmodel_ambient;\n"

// The imposter shader's one two-sided pass around its GLSL program, and the end of its subshader.
#define TREE_PASS_BEGIN                                                                                         \
    "    Pass {\n"                                                                                              \
    "      Cull Off\n"                                                                                          \
    "      Program \"vp\" {\n"                                                                                  \
    "        SubProgram \"opengl \" {\n"                                                                        \
    "\"!!GLSL\n"

// Starts by closing the FRAGMENT section, so the program written between TREE_PASS_BEGIN and this
// must leave that test open. It then ends the quoted GLSL, the SubProgram, the Program block, the
// pass and also the subshader. TREE_PASS_BEGIN opens the pass but not the subshader: the user
// writes "SubShader {" itself and adds no closing brace for it. For the same reason no second pass
// can follow this one in the same subshader.
#define TREE_PASS_END                                                                                           \
    "#endif\n"                                                                                                  \
    "\"\n"                                                                                                      \
    "        }\n"                                                                                               \
    "      }\n"                                                                                                 \
    "    }\n"                                                                                                   \
    "  }\n"

// A two-sided pass of the tree shaders: its name, light mode, further state and variants.
#define TREE_PASS(NAME, LIGHT_MODE, STATE, VARIANTS)                                                            \
    "    Pass {\n"                                                                                              \
    "      Name \"" NAME "\"\n"                                                                                 \
    "      Tags { \"LightMode\" = \"" LIGHT_MODE "\" }\n"                                                       \
    "      Cull Off " STATE "\n"                                                                                \
    "      Program \"vp\" {\n"                                                                                  \
    VARIANTS                                                                                                    \
    "      }\n"                                                                                                 \
    "    }\n"
// One GLSL variant: KEYWORDS is empty or " Keywords { ... }".
#define GLSL_VARIANT(KEYWORDS, PROGRAM)                                                                         \
    "        SubProgram \"opengl \" {" KEYWORDS "\n"                                                              \
    "\"!!GLSL\n" PROGRAM "\"\n"                                                                                 \
    "        }\n"

// The passes of an object cut out by its texture's alpha, whose vertex
// program's VERTEX_SETUP declares the object-space "vertex" (from
// VERTEX_FUNCTIONS, which stand before main) and SURFACE_VERTEX fills the
// varyings of SURFACE_DECLS that CUT reads to discard. The caster writes
// depth with the light's bias, or for a point light (SHADOW_CUBE) its
// distance; the collector picks the cascade by FRAGMENT, and its
// RECEIVER_OFFSET (with RECEIVER_DECLS) may move the point it looks up.
#define CUTOUT_CASTER_PROGRAM(SURFACE_DECLS, VERTEX_FUNCTIONS, VERTEX_SETUP, SURFACE_VERTEX, CUT)               \
    SURFACE_DECLS                                                                                               \
    "#if defined(SHADOW_CUBE)\n"                                                                                \
    "uniform mat4 _Object2World;\nuniform vec4 _LightPositionRange;\nvarying vec3 fromLight;\n"                 \
    "#else\n"                                                                                                   \
    "uniform vec4 zarvo_LightShadowBias;\n"                                                                     \
    "#endif\n"                                                                                                  \
    VERTEX_MAIN(VERTEX_FUNCTIONS, VERTEX_SETUP)                                                         \
    SURFACE_VERTEX                                                                                              \
    "#if defined(SHADOW_CUBE)\n"                                                                                \
    "  fromLight = (_Object2World * vertex).xyz - _LightPositionRange.xyz;\n"                                   \
    "#else\n"                                                                                                   \
    "  gl_Position.z += zarvo_LightShadowBias.x * gl_Position.w;\n"                                             \
    "#endif\n"                                                                                                  \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    CUT                                                                                                         \
    "#if defined(SHADOW_CUBE)\n"                                                                                \
    CUBE_CASTER_FRAGMENT                                                                                        \
    "#else\n"                                                                                                   \
    "  gl_FragColor = vec4(0.0);\n"                                                                             \
    "#endif\n"                                                                                                  \
    "}\n"                                                                                                       \
    "#endif\n"
// worldPosition is set before RECEIVER_OFFSET, which adds to it, while gl_Position and viewDepth
// come from the vertex as drawn: the shadow is looked up at the shifted point but lands on the
// pixels the object covers. With split distances the cascade and fade therefore follow the drawn
// surface, with split spheres they follow the shifted point. SHADOW_COLLECTOR_DECLS already
// declares "_Object2World", so SURFACE_DECLS must not. CUT runs first in the fragment main, so a
// discarded texel does not write a shadow over what shows through the hole.
#define CUTOUT_COLLECTOR_PROGRAM(FRAGMENT, SURFACE_DECLS, VERTEX_FUNCTIONS, VERTEX_SETUP, SURFACE_VERTEX, CUT,  \
                                 RECEIVER_DECLS, RECEIVER_OFFSET)                                               \
    SURFACE_DECLS                                                                                               \
    SHADOW_COLLECTOR_DECLS                                                                                      \
    RECEIVER_DECLS                                                                                              \
    VERTEX_MAIN(VERTEX_FUNCTIONS, VERTEX_SETUP)                                                         \
    "  worldPosition = _Object2World * vertex;\n"                                                               \
    RECEIVER_OFFSET                                                                                             \
    "  viewDepth = -(gl_ModelViewMatrix * vertex).z;\n"                                                         \
    SURFACE_VERTEX                                                                                              \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    CUT                                                                                                         \
    FRAGMENT                                                                                                    \
    "}\n"                                                                                                       \
    "#endif\n"
// Builds both shadow passes from one set of surface fragments, so leaves and billboards have the
// same outline on screen and in the shadow map. The GLSL_VARIANT calls of a pass stand side by
// side without a comma and so count as one VARIANTS argument. VERTEX_SETUP need only declare
// "vertex": neither program reads a normal. The cube caster stores a distance of 0.5 as about
// (0.498, 0.498, 0.498, 0.5); storedDistance weighs these by 1, 1/255, 1/65025 and 1/16581375 and
// gets 0.5 back, far finer than one 8-bit channel could hold.
#define CUTOUT_SHADOW_PASSES(SURFACE_DECLS, VERTEX_FUNCTIONS, VERTEX_SETUP, SURFACE_VERTEX, CUT, RECEIVER_DECLS,  \
                             RECEIVER_OFFSET)                                                                   \
    TREE_PASS("SHADOWCASTER", "ShadowCaster", "Fog { Mode Off }",                                               \
              GLSL_VARIANT("", CUTOUT_CASTER_PROGRAM(SURFACE_DECLS, VERTEX_FUNCTIONS, VERTEX_SETUP,             \
                                                     SURFACE_VERTEX, CUT))                                     \
              GLSL_VARIANT(" Keywords { \"SHADOWS_CUBE\" }",                                                    \
                           "#define SHADOW_CUBE 1\n" CUTOUT_CASTER_PROGRAM(SURFACE_DECLS, VERTEX_FUNCTIONS,     \
                                                                           VERTEX_SETUP, SURFACE_VERTEX, CUT)))  \
    TREE_PASS("SHADOWCOLLECTOR", "ShadowCollector", "Fog { Mode Off }",                                         \
              GLSL_VARIANT("", CUTOUT_COLLECTOR_PROGRAM(SHADOW_COLLECTOR_SPLITS_FRAGMENT, SURFACE_DECLS,        \
                                                        VERTEX_FUNCTIONS, VERTEX_SETUP, SURFACE_VERTEX, CUT,   \
                                                        RECEIVER_DECLS, RECEIVER_OFFSET))                      \
              GLSL_VARIANT(" Keywords { \"SHADOWS_SPLIT_SPHERES\" }",                                           \
                           CUTOUT_COLLECTOR_PROGRAM(SHADOW_COLLECTOR_SPHERES_FRAGMENT, SURFACE_DECLS,           \
                                                    VERTEX_FUNCTIONS, VERTEX_SETUP, SURFACE_VERTEX, CUT,        \
                                                    RECEIVER_DECLS, RECEIVER_OFFSET)))

// The tree's bend, scale, squash and stand-alone sway: "TreePosition" gives
// the moved vertex and its normal to every pass, so the shadows and the
// lit tree stand in the same place.
#define TREE_BEND \
    "uniform mat4 _TerrainEngineBendTree;\n" \
    "uniform vec4 _Scale;\n" \
    "uniform vec4 _SquashPlaneNormal;\n" \
    "uniform float _SquashAmount;\n" \
    "uniform vec4 _Wind;\n" \
    "uniform vec4 _Time;\n"
// The function, for the program's own vertex section: a second vertex section
// would leave the OpenGL ES stages without main.
#define TREE_POSITION \
    "vec4 TreePosition(out vec3 normal) {\n" \
    "  vec4 scale = _Scale.w > 0.0 ? _Scale : vec4(1.0);\n" \
    "  vec4 position = vec4(gl_Vertex.xyz * scale.xyz, 1.0);\n" \
    "  normal = gl_Normal;\n" \
    "  if (_TerrainEngineBendTree[3][3] > 0.5) {\n" \
    "    position = _TerrainEngineBendTree * position;\n" \
    "    normal = (_TerrainEngineBendTree * vec4(normal, 0.0)).xyz;\n" \
    "    float toPlane = dot(_SquashPlaneNormal.xyz, position.xyz) + _SquashPlaneNormal.w;\n" \
    "    vec3 squashed = position.xyz - toPlane * _SquashPlaneNormal.xyz;\n" \
    "    position.xyz = mix(squashed, position.xyz, _SquashPlaneNormal.xyz == vec3(0.0) ? 1.0 : _SquashAmount);\n" \
    "  } else {\n" \
    "    float sway = sin(_Time.y * 1.7 + dot(gl_Vertex.xz, vec2(0.3))) * 0.5 + 0.5;\n" \
    "    position.xyz += vec3(_Wind.x, 0.0, _Wind.z) * (position.y * position.y * 0.004 * (0.5 + sway * _Wind.w));\n" \
    "  }\n" \
    "  return position;\n" \
    "}\n"
// What every mesh-tree pass reads of the tree: its texture and tint cut at
// "_Cutoff", at the moved vertex.
#define TREE_SURFACE_DECLS "uniform sampler2D _MainTex;\nuniform vec4 _Color;\nuniform float _Cutoff;\n" TREE_BEND "varying vec2 uv;\n"
// vertexNormal is declared first because TreePosition returns the normal through its out parameter
// and the moved position as its value. The bend matrix is used only when its last diagonal element
// is above 0.5, which is how the function tells a tree drawn by the tree renderer from a
// stand-alone one; the latter takes the wind sway, which grows with the square of the height. A
// _Scale whose w is not above 0 counts as a scale of 1, so a material that never had it set does
// not shrink the tree to a point.
#define TREE_VERTEX_SETUP "  vec3 vertexNormal;\n  vec4 vertex = TreePosition(vertexNormal);\n"
// Written once for the passes of the mesh tree, since the cut reads "uv" in the shadow and normals
// passes as well as in the lit ones. No tiling or offset is applied: TREE_SURFACE_DECLS declares
// no _MainTex_ST, so the texture is used exactly as the mesh lays it out.
#define TREE_SURFACE_VERTEX "  uv = gl_MultiTexCoord0.xy;\n"
// The test uses the alpha after tinting, so _Color.a also moves the edge of the leaves: at the
// default cutoff of 0.3 a texture alpha of 0.5 survives with a tint alpha of 1 but not with 0.5,
// which gives 0.25. An alpha equal to the cutoff is kept. The shadow passes use this as their CUT
// and the deferred base pass runs it before writing normals, so a leaf's hole is a hole in the
// shadow map, the normals and the picture alike. The lit programs go on with albedo.rgb.
#define TREE_ALBEDO "  vec4 albedo = texture2D(_MainTex, uv) * _Color;\n  if (albedo.a < _Cutoff) discard;\n"

// The lit tree program; the collected screen shadow (SHADOW_SCREEN) darkens
// the directional lights, not the ambient. With LIGHTMAP the tree's lightmap
// takes the place of both, as for Diffuse.
#define TREE_LIT_PROGRAM \
    TREE_SURFACE_DECLS \
    "uniform mat4 _Object2World;\n" \
    TREE_LIGHT_UNIFORMS \
    FORWARD_BASE_SHADOW_DECLS \
    "#if defined(LIGHTMAP)\n" LIGHTMAP_DECLS "#endif\n" \
    "varying vec3 ambient;\n" \
    "varying vec3 direct;\n" \
    "#ifdef VERTEX\n" \
    TREE_POSITION \
    "vec3 Lambert(vec3 n, vec4 direction, vec4 colour) { return colour.rgb * max(0.0, dot(n, direction.xyz)); }\n" \
    "void main() {\n" \
    TREE_VERTEX_SETUP \
    "  gl_Position = gl_ModelViewProjectionMatrix * vertex;\n" \
    TREE_SURFACE_VERTEX \
    "#if defined(LIGHTMAP)\n" LIGHTMAP_VERTEX "#endif\n" \
    "  vec3 n = normalize((_Object2World * vec4(vertexNormal, 0.0)).xyz + vec3(0.0, 0.0001, 0.0));\n" \
    "  ambient = glstate_lightmodel_ambient.rgb * 2.0;\n" \
    "  direct = Lambert(n, _TerrainTreeLightDirections0, _TerrainTreeLightColors0)\n" \
    "         + Lambert(n, _TerrainTreeLightDirections1, _TerrainTreeLightColors1)\n" \
    "         + Lambert(n, _TerrainTreeLightDirections2, _TerrainTreeLightColors2)\n" \
    "         + Lambert(n, _TerrainTreeLightDirections3, _TerrainTreeLightColors3);\n" \
    "}\n" \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "void main() {\n" \
    TREE_ALBEDO \
    "#if defined(LIGHTMAP)\n" \
    LIGHTMAP_FRAGMENT \
    "#else\n" \
    "  vec3 light = ambient + direct * SHADOW;\n" \
    "#endif\n" \
    "  gl_FragColor = vec4(albedo.rgb * light, 1.0);\n" \
    "}\n" \
    "#endif\n"
// FORWARD_BASE_VARIANTS hands over only the quoted words, while GLSL_VARIANT expects the complete
// clause with its leading space, so the clause is built here. DEFINES stands before the program as
// one literal, ahead of the tests in it. The tree's "Vertex" pass takes TREE_LIT_PROGRAM without
// either define: SHADOW is then 1.0 and the light is the ambient plus the four tree lights,
// unshadowed.
#define TREE_BASE_VARIANT(KEYWORDS, DEFINES) GLSL_VARIANT(" Keywords { " KEYWORDS " }", DEFINES TREE_LIT_PROGRAM)

// Each point or spot light on the tree. The directional ones are the tree
// renderer's four, already in the base pass: their variants add nothing. The
// tree lights (and the imposter pictures made with them) light at single
// range where Diffuse's lights are doubled, so a tree takes half the additive
// pass's light, and half the light buffer in the deferred loop: a tree looks
// alike on every path and beside its billboard.
#define TREE_ADD_VARIANT(KEYWORDS, DEFINES)                                                                     \
    LIGHT_ADD_PROGRAM(KEYWORDS, DEFINES, TREE_SURFACE_DECLS, TREE_POSITION, TREE_VERTEX_SETUP,                  \
                      TREE_SURFACE_VERTEX,                                                                      \
                      "#if defined(LIGHT_DIRECTIONAL) || defined(LIGHT_DIRECTIONAL_COOKIE)\n  discard;\n#endif\n" \
                      TREE_ALBEDO "  albedo.rgb *= 0.5;\n")

// The deferred loop: the moved tree's normals where it is not cut, then its
// albedo times the light buffer.
#define TREE_PREPASS_BASE_PROGRAM                                                                               \
    TREE_SURFACE_DECLS                                                                                          \
    "uniform mat4 _Object2World;\nvarying vec3 worldNormal;\n"                                                  \
    VERTEX_MAIN(TREE_POSITION, TREE_VERTEX_SETUP)                                                       \
    TREE_SURFACE_VERTEX                                                                                         \
    "  worldNormal = (_Object2World * vec4(vertexNormal, 0.0)).xyz;\n"                                          \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    TREE_ALBEDO                                                                                                 \
    "  gl_FragColor = vec4(normalize(worldNormal) * 0.5 + 0.5, 0.0);\n"                                         \
    "}\n"                                                                                                       \
    "#endif\n"
// Joins "0.5 * " to the decoding expression, so the LDR form reads "0.5 * -log2(...)".
// PREPASS_FINAL_PROGRAM sets it inside parentheses before "+ baked", so only the light buffer is
// halved: a decoded light of 1.2 with a baked light of 0.4 gives 0.6 + 0.4 = 1.0. The baked part
// comes from the lightmap or the spherical harmonics; the tree renderer's four lights are not read
// in this path. TREE_ALBEDO repeats the cut of the base pass, so the background's light is not
// drawn in the colour of a hole.
#define TREE_PREPASS_FINAL_VARIANT(KEYWORDS, DEFINES, LIGHT)                                                    \
    PREPASS_FINAL_PROGRAM(KEYWORDS, DEFINES, "0.5 * " LIGHT, TREE_SURFACE_DECLS, TREE_POSITION, TREE_VERTEX_SETUP,       \
                          TREE_SURFACE_VERTEX, TREE_ALBEDO, "1.0")

// The passes share TreePosition and TREE_ALBEDO, so a change to either reaches the forward,
// vertex-lit, shadow and deferred drawing together; a pass that skipped one would let light or
// shadow slide off the swaying tree. The additive and final passes write no depth and rely on the
// depth laid down before them. The text after "BillboardShader" has to equal the name inside
// TREE_IMPOSTER_SHADER letter for letter, as the link between the two is by name alone. The
// receiver arguments are left blank: a mesh tree takes its shadow where it stands.
#define TREE_SOFT_OCCLUSION_SHADER \
    "Shader \"Nature/Soft Occlusion\" {\n" \
    "  Properties {\n" \
    "    _Color (\"Main Color\", Color) = (1, 1, 1, 1)\n" \
    "    _MainTex (\"Base (RGB) Alpha (A)\", 2D) = \"white\" { }\n" \
    "    _Cutoff (\"Alpha cutoff\", Range(0, 1)) = 0.3\n" \
    "  }\n" \
    "  SubShader {\n" \
    "    Tags { \"Queue\" = \"AlphaTest\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"TreeOpaque\" }\n" \
    TREE_PASS("FORWARD", "ForwardBase", "", FORWARD_BASE_VARIANTS(TREE_BASE_VARIANT)) \
    TREE_PASS("FORWARD", "ForwardAdd", "ZWrite Off Blend One One Fog { Color (0, 0, 0, 0) }", \
              LIGHT_ADD_VARIANTS(TREE_ADD_VARIANT)) \
    TREE_PASS("VERTEX", "Vertex", "", GLSL_VARIANT("", TREE_LIT_PROGRAM)) \
    CUTOUT_SHADOW_PASSES(TREE_SURFACE_DECLS, TREE_POSITION, TREE_VERTEX_SETUP, TREE_SURFACE_VERTEX, TREE_ALBEDO, "", "") \
    TREE_PASS("PREPASS", "PrePassBase", "Fog { Mode Off }", GLSL_VARIANT("", TREE_PREPASS_BASE_PROGRAM)) \
    TREE_PASS("PREPASS", "PrePassFinal", "ZWrite Off", PREPASS_FINAL_VARIANTS(TREE_PREPASS_FINAL_VARIANT)) \
    "  }\n" \
    "  Dependency \"BillboardShader\" = \"Hidden/Nature/Tree Soft Occlusion Rendertex\"\n" \
    "  Fallback Off\n" \
    "}\n"

// _HalfOverCutoff is 0.5 divided by the tree's cutoff. For a cutoff of 0.3 it is about 1.667, so a
// texel of alpha 0.3 is stored as 0.5 and BILLBOARD_CUT just keeps it, while 0.29 becomes 0.48 and
// is cut. Nothing is discarded here; the alpha goes into the picture. The tree is drawn unbent and
// lit by the doubled ambient and the first tree light only, which is the sum BILLBOARD_LIT_PROGRAM
// assumes when it removes the light's share. The small upward nudge keeps a mesh without normals
// from normalizing a zero vector.
#define TREE_IMPOSTER_SHADER                                                                                    \
    "Shader \"Hidden/Nature/Tree Soft Occlusion Rendertex\" {\n"                                                \
    "  Properties {\n"                                                                                          \
    "    _Color (\"Main Color\", Color) = (1, 1, 1, 1)\n"                                                       \
    "    _MainTex (\"Base (RGB) Alpha (A)\", 2D) = \"white\" { }\n"                                             \
    "    _HalfOverCutoff (\"0.5 / alpha cutoff\", Float) = 1.0\n"                                               \
    "  }\n"                                                                                                     \
    "  SubShader {\n"                                                                                           \
    TREE_PASS_BEGIN                                                                                             \
    "uniform sampler2D _MainTex;\nuniform vec4 _Color;\nuniform float _HalfOverCutoff;\n"                       \
    "uniform mat4 _Object2World;\n"                                                                             \
    TREE_LIGHT_UNIFORMS                                                                                         \
    "varying vec2 uv;\nvarying vec3 light;\n"                                                                   \
    "#ifdef VERTEX\n"                                                                                           \
    "void main() {\n"                                                                                           \
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"                                               \
    "  uv = gl_MultiTexCoord0.xy;\n"                                                                            \
    "  vec3 n = normalize((_Object2World * vec4(gl_Normal, 0.0)).xyz + vec3(0.0, 0.0001, 0.0));\n"              \
    "  light = glstate_lightmodel_ambient.rgb * 2.0 + _TerrainTreeLightColors0.rgb * max(0.0, dot(n, _TerrainTreeLightDirections0.xyz));\n" \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    "  vec4 texel = texture2D(_MainTex, uv) * _Color;\n"                                                        \
    "  gl_FragColor = vec4(texel.rgb * light, clamp(texel.a * _HalfOverCutoff, 0.0, 1.0));\n"                   \
    "}\n"                                                                                                       \
    TREE_PASS_END                                                                                               \
    "  Fallback Off\n"                                                                                          \
    "}\n"

// Far terrain trees: one quad per tree around its position, turned to the
// imposter camera's right and (leaning by the pitch term) up, showing the
// tree's cell of the imposter atlas; trees beyond the tree distance vanish.
// The quads stand where the rendering camera sees them in every pass, so a
// light's shadow map holds the same quads the camera draws.
#define BILLBOARD_DECLS                                                                                         \
    "uniform sampler2D _MainTex;\n"                                                                             \
    "uniform vec4 _TreeBillboardCameraRight;\nuniform vec4 _TreeBillboardCameraUp;\n"                           \
    "uniform vec4 _TreeBillboardCameraFront;\nuniform vec4 _TreeBillboardCameraPos;\n"                          \
    "uniform vec4 _TreeBillboardDistances;\n"                                                                   \
    "varying vec2 uv;\nvarying vec4 color;\n"
#define BILLBOARD_POSITION                                                                                      \
    "vec4 BillboardPosition() {\n"                                                                              \
    "  vec4 position = gl_Vertex;\n"                                                                            \
    "  vec2 offset = gl_MultiTexCoord1.xy;\n"                                                                   \
    "  vec3 toCamera = position.xyz - _TreeBillboardCameraPos.xyz;\n"                                           \
    "  float far = dot(toCamera.xz, toCamera.xz) > _TreeBillboardDistances.x ? 0.0 : 1.0;\n"                    \
    "  vec3 up = mix(vec3(0.0, 1.0, 0.0), _TreeBillboardCameraUp.xyz, _TreeBillboardCameraUp.w);\n"             \
    "  position.xyz += _TreeBillboardCameraRight.xyz * offset.x + up * offset.y;\n"                             \
    "  position.xyz -= _TreeBillboardCameraFront.xyz * abs(offset.x) * _TreeBillboardCameraPos.w;\n"            \
    "  return position * far;\n"                                                                                \
    "}\n"
// Declares only "vertex", not "vertexNormal". That is enough for VERTEX_MAIN, the cutout shadow
// programs and BILLBOARD_LIT_PROGRAM, but LIGHT_ADD_PROGRAM and PREPASS_FINAL_PROGRAM read a
// normal and would not compile with it. Using the same function in the lit and the shadow programs
// is what keeps a quad, its depth in the shadow map and its collected shadow in one place.
#define BILLBOARD_VERTEX_SETUP "  vec4 vertex = BillboardPosition();\n"
// The vertical coordinate is reduced to an edge: anything above 0 becomes 1 and the rest 0, so
// 0.25 reaches the top of the atlas and 0 or -0.25 its bottom, while x is taken as given and
// selects the cell. The picture of a tree therefore always fills the atlas's whole height. The
// colour is the tree's tint; of it the lit program uses the rgb, and the shadow passes none.
#define BILLBOARD_SURFACE_VERTEX                                                                                \
    "  uv = vec2(gl_MultiTexCoord0.x, gl_MultiTexCoord0.y > 0.0 ? 1.0 : 0.0);\n"                                \
    "  color = gl_Color;\n"
// The threshold is tied to the imposter shader, which scales alpha so that the mesh's cutoff falls
// on 0.5; changing one without the other makes trees thinner or fuller as they turn into
// billboards. Only the atlas's alpha counts, not the vertex colour's. It leaves "texel" declared
// for BILLBOARD_LIT_PROGRAM, which goes on to use its rgb, and serves unchanged as the CUT of the
// shadow passes.
#define BILLBOARD_CUT "  vec4 texel = texture2D(_MainTex, uv);\n  if (texel.a < 0.5) discard;\n"
// A quad stands for a whole tree: it takes the shadow half its width nearer
// the first tree light (the sun), where its own quad in the map no longer
// shadows it but the trees and objects before it still do.
#define BILLBOARD_RECEIVER_DECLS "uniform vec4 _TerrainTreeLightDirections0;\n"
// The second UV's x is the corner's sideways offset, -3 on one side and 3 on the other for a quad
// six units wide; abs makes both move 3 units towards the light, so the looked-up quad keeps its
// shape and orientation. Without abs one side would move away from the light and fall into the
// quad's own shadow. It adds to "worldPosition", so CUTOUT_COLLECTOR_PROGRAM inserts it after
// setting that, and the distance moved is right only for a light direction of unit length.
#define BILLBOARD_RECEIVER_OFFSET "  worldPosition.xyz += _TerrainTreeLightDirections0.xyz * abs(gl_MultiTexCoord1.x);\n"
// The picture holds the ambient and the first tree light; the collected
// screen shadow (SHADOW_SCREEN) takes away the light's share of it.
#define BILLBOARD_LIT_PROGRAM                                                                                   \
    BILLBOARD_DECLS                                                                                             \
    TREE_LIGHT_UNIFORMS                                                                                         \
    FORWARD_BASE_SHADOW_DECLS                                                                                   \
    "varying vec3 shadowed;\n"                                                                                  \
    VERTEX_MAIN(BILLBOARD_POSITION, BILLBOARD_VERTEX_SETUP)                                             \
    BILLBOARD_SURFACE_VERTEX                                                                                    \
    "  vec3 ambient = glstate_lightmodel_ambient.rgb * 2.0;\n"                                                  \
    "  shadowed = ambient / max(ambient + _TerrainTreeLightColors0.rgb, vec3(0.0001));\n"                       \
    "}\n"                                                                                                       \
    "#endif\n"                                                                                                  \
    "#ifdef FRAGMENT\n"                                                                                         \
    "void main() {\n"                                                                                           \
    BILLBOARD_CUT                                                                                               \
    "  gl_FragColor = vec4(texel.rgb * color.rgb * mix(shadowed, vec3(1.0), SHADOW), 1.0);\n"                    \
    "}\n"                                                                                                       \
    "#endif\n"
// Offers forward base, vertex-lit and shadow passes, with no additive and no deferred ones, so
// further lights never brighten a billboard through this shader. The light is already in the
// picture, so a shadow can only take it out: with a doubled ambient of 0.4 and a first light of
// 0.6, "shadowed" is 0.4 / 1.0, and a pixel in full shadow keeps 0.4 of its colour while a
// half-shadowed one keeps 0.7. The lower bound of 0.0001 prevents a division by zero when both are
// black. The vertex-lit pass has SHADOW at 1.0 and shows the picture as stored.
#define TREE_BILLBOARD_SHADER                                                                                   \
    "Shader \"Hidden/TerrainEngine/BillboardTree\" {\n"                                                         \
    "  Properties { _MainTex (\"Base (RGB) Alpha (A)\", 2D) = \"white\" { } }\n"                                \
    "  SubShader {\n"                                                                                           \
    "    Tags { \"Queue\" = \"AlphaTest\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"TreeBillboard\" }\n" \
    TREE_PASS("FORWARD", "ForwardBase", "",                                                                     \
              GLSL_VARIANT(" Keywords { \"SHADOWS_OFF\" }", BILLBOARD_LIT_PROGRAM)                              \
              GLSL_VARIANT(" Keywords { \"SHADOWS_SCREEN\" }", "#define SHADOW_SCREEN 1\n" BILLBOARD_LIT_PROGRAM)) \
    TREE_PASS("VERTEX", "Vertex", "", GLSL_VARIANT("", BILLBOARD_LIT_PROGRAM))                                  \
    CUTOUT_SHADOW_PASSES(BILLBOARD_DECLS, BILLBOARD_POSITION, BILLBOARD_VERTEX_SETUP, BILLBOARD_SURFACE_VERTEX,  \
                         BILLBOARD_CUT, BILLBOARD_RECEIVER_DECLS, BILLBOARD_RECEIVER_OFFSET)                    \
    "  }\n"                                                                                                     \
    "  Fallback Off\n"                                                                                          \
    "}\n"

namespace
{
// A row holds the resource file, a number unique among that file's rows, the row's name, the
// shader text and an optional flag; rows that stop early leave the flag at its default. Names must
// stay unique, as FindBuiltinShaderText returns the first match. In the lighting shader the LDR
// pass has to remain ahead of the HDR one, since they are told apart by position. Both
// depth-normals shaders split a depth over two channels: 0.5 gives fract values 0.5 and 0.5, the
// first lowered by 0.5 / 255 to 127 / 255, so first plus second / 255 restores 0.5.
const BuiltinShaderText kTexts[] = {
    // Stands in for every shader that cannot run: plain magenta, whatever the device.
    {kDefaultResourcesFile, 17, "Internal-ErrorShader",
     "Shader \"Hidden/InternalErrorShader\" {\n"
     "  SubShader {\n"
     "    Pass { Name \"ERROR\" Lighting Off Fog { Mode Off } Color (1, 0, 1, 1) }\n"
     "  }\n"
     "  Fallback Off\n"
     "}\n"},
    // Softens a collected screen-space shadow: the mean of the centre and eight taps.
    {kDefaultResourcesFile, 60, "Shadow-ScreenBlur",
     SHADOW_BLUR_SHADER("Hidden/Shadow-ScreenBlur", "", SHADOW_BLUR_TAPS(uv +, )), true},
    // The same with the taps turned by a per-pixel angle, so that the blur shows no pattern.
    {kDefaultResourcesFile, 67, "Shadow-ScreenBlurRotated",
     SHADOW_BLUR_SHADER("Hidden/Shadow-ScreenBlurRotated",
                        "  float angle = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453) * 6.2831853;\n"
                        "  mat2 turn = mat2(cos(angle), sin(angle), -sin(angle), cos(angle));\n",
                        SHADOW_BLUR_TAPS(uv + turn *, )),
     true},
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
     "  SubShader {\n"
     "    Tags { \"RenderType\" = \"Opaque\" }\n"
     "    Pass { Fog { Mode Off } Lighting Off Color (0, 0, 0, 0) }\n"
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
    // The deferred loop's lights, added into the light buffer: pass 0 for
    // LDR buffers, pass 1 for HDR ones.
    {kDefaultResourcesFile, 63, "Internal-PrePassLighting",
     "Shader \"Hidden/Internal-PrePassLighting\" {\n"
     "  SubShader {\n"
     PREPASS_LIGHT_PASS("Blend DstColor Zero", "exp2(-vec4(light, 0.0))")
     PREPASS_LIGHT_PASS("Blend One One", "vec4(light, 0.0)")
     "  }\n"
     "  Fallback Off\n"
     "}\n",
     true},
    // The deferred loop's screen-space shadow of the main directional light.
    {kDefaultResourcesFile, 64, "Internal-PrePassCollectShadows",
     "Shader \"Hidden/Internal-PrePassCollectShadows\" {\n"
     "  SubShader {\n"
     "    Pass {\n"
     "      ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"
     "      Program \"vp\" {\n"
     PREPASS_COLLECT_VARIANT(" Keywords { \"SHADOWS_NATIVE\" }", PREPASS_COLLECT_NATIVE_MAP, PREPASS_COLLECT_NATIVE_LIT,
                             PREPASS_COLLECT_SPLITS, "viewDepth")
     PREPASS_COLLECT_VARIANT(" Keywords { \"SHADOWS_NATIVE\" \"SHADOWS_SPLIT_SPHERES\" }", PREPASS_COLLECT_NATIVE_MAP,
                             PREPASS_COLLECT_NATIVE_LIT, PREPASS_COLLECT_SPHERES, PREPASS_COLLECT_SPHERE_DISTANCE)
     PREPASS_COLLECT_VARIANT("", PREPASS_COLLECT_DEPTH_MAP, PREPASS_COLLECT_DEPTH_LIT, PREPASS_COLLECT_SPLITS, "viewDepth")
     PREPASS_COLLECT_VARIANT(" Keywords { \"SHADOWS_SPLIT_SPHERES\" }", PREPASS_COLLECT_DEPTH_MAP,
                             PREPASS_COLLECT_DEPTH_LIT, PREPASS_COLLECT_SPHERES, PREPASS_COLLECT_SPHERE_DISTANCE)
     "      }\n"
     "    }\n"
     "  }\n"
     "  Fallback Off\n"
     "}\n",
     true},
    // The depth-normals texture of a deferred camera, encoded as
    // "Hidden/Camera-DepthNormalTexture" encodes it, from the depth texture
    // and the world-space normals of the base pass.
    {kDefaultResourcesFile, 65, "Internal-CombineDepthNormals",
     "Shader \"Hidden/Internal-CombineDepthNormals\" {\n"
     "  SubShader {\n"
     "    Pass {\n"
     "      ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"
     "      Program \"vp\" {\n"
     "        SubProgram \"opengl \" {\n"
     "\"!!GLSL\n"
     "uniform sampler2D _CameraDepthTexture;\n"
     "uniform sampler2D _CameraNormalsTexture;\n"
     "uniform vec4 _ZBufferParams;\n"
     "uniform mat4 _WorldToCamera;\n"
     "varying vec2 uv;\n"
     "#ifdef VERTEX\n"
     "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; uv = gl_MultiTexCoord0.xy; }\n"
     "#endif\n"
     "#ifdef FRAGMENT\n"
     "void main() {\n"
     "  float z = texture2D(_CameraDepthTexture, uv).r;\n"
     "  if (z >= 1.0) { gl_FragColor = vec4(0.5, 0.5, 1.0, 1.0); return; }\n"
     "  float depth = 1.0 / (_ZBufferParams.x * z + _ZBufferParams.y);\n"
     "  vec3 world = texture2D(_CameraNormalsTexture, uv).xyz * 2.0 - 1.0;\n"
     "  vec3 n = normalize((_WorldToCamera * vec4(world, 0.0)).xyz * vec3(1.0, 1.0, -1.0));\n"
     "  vec2 encoded = n.xy / (n.z + 1.0) / 1.7777 * 0.5 + 0.5;\n"
     "  vec2 split = fract(vec2(1.0, 255.0) * depth);\n"
     "  split.x -= split.y / 255.0;\n"
     "  gl_FragColor = vec4(encoded, split);\n"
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
    // Lens flares: the flare texture's cell times the vertex colour, added
    // over everything (a flare shows through what is in front of the light
    // only as much as its fade lets it).
    {kDefaultResourcesFile, 102, "Internal-Flare", GLOW_SHADER("Hidden/Internal-Flare", "_FlareTexture", "texture2D(_FlareTexture, uv)", "Always",
                 "Combine texture * primary"),
     true},
    // Halos: the render settings' falloff (an alpha texture) times the
    // vertex colour, added where nothing nearer hides it.
    {kDefaultResourcesFile, 105, "Internal-Halo", GLOW_SHADER("Hidden/Internal-Halo", "_HaloFalloff", "vec4(texture2D(_HaloFalloff, uv).a)", "LEqual",
                 "Combine primary * texture alpha"),
     true},
    // The GUI's backgrounds, images, cursors and selections.
    {kDefaultResourcesFile, 9000, "Internal-GUITextureClip",
     GUI_SHADER("Hidden/Internal-GUITextureClip", "texel * color", GUI_MASK_DECLARE, GUI_MASK_COORD, GUI_MASK,
                GUI_COMBINE_IMAGE)},
    // The GUI's text: the glyph's coverage in the vertex colour.
    {kDefaultResourcesFile, 9001, "Internal-GUITextureClipText",
     GUI_SHADER("Hidden/Internal-GUITextureClipText", "vec4(color.rgb, color.a * texel.a)", GUI_MASK_DECLARE,
                GUI_MASK_COORD, GUI_MASK, GUI_COMBINE_TEXT)},
    // Screen-space textures drawn outside the GUI's clips: no mask.
    {kDefaultResourcesFile, 9002, "Internal-GUITexture",
     GUI_SHADER("Hidden/Internal-GUITexture", "texel * color", "", "", "", GUI_COMBINE_IMAGE)},
    // The scripts' texture drawing inside the GUI.
    {kDefaultResourcesFile, 9003, "Internal-GUITextureBlit",
     GUI_SHADER("Hidden/Internal-GUITextureBlit", "texel * color", GUI_MASK_DECLARE, GUI_MASK_COORD, GUI_MASK,
                GUI_COMBINE_IMAGE)},
    // What a renderer without a material of its own draws with: a texture
    // times a colour, lit per vertex by the fixed-function lights, or per
    // pixel in the forward path: the main directional light and the
    // spherical harmonics (ambient and probes) in the base pass, where its
    // collected screen-space shadow scales the light term, each further light
    // added by the additive pass with its own shadow. Lightmapped objects take
    // their baked light from the lightmap in both paths. It
    // casts shadows into shadow maps (distances for point lights) and
    // collects them for the screen.
    {kBuiltinExtraResourcesFile, 1, "Diffuse",
     "Shader \"Diffuse\" {\n"
     "  Properties {\n"
     "    _Color (\"Main Color\", Color) = (1, 1, 1, 1)\n"
     "    _MainTex (\"Base (RGB)\", 2D) = \"white\" { }\n"
     "  }\n"
     "  SubShader {\n"
     "    Tags { \"RenderType\" = \"Opaque\" }\n"
     "    LOD 200\n"
     DIFFUSE_VERTEX_PASS
     "    Pass {\n"
     "      Name \"FORWARD\"\n"
     "      Tags { \"LightMode\" = \"ForwardBase\" }\n"
     "      Program \"vp\" {\n"
     FORWARD_BASE_VARIANTS(DIFFUSE_BASE_VARIANT)
     "      }\n"
     "    }\n"
     "    Pass {\n"
     "      Name \"FORWARD\"\n"
     "      Tags { \"LightMode\" = \"ForwardAdd\" }\n"
     "      ZWrite Off Blend One One Fog { Color (0, 0, 0, 0) }\n"
     "      Program \"vp\" {\n"
     LIGHT_ADD_VARIANTS(DIFFUSE_ADD_VARIANT)
     "      }\n"
     "    }\n"
     // Lightmapped objects in the vertex-lit path: the baked light alone.
     "    Pass {\n"
     "      Name \"BASE\"\n"
     "      Tags { \"LightMode\" = \"VertexLM\" }\n"
     "      Program \"vp\" {\n"
     "        SubProgram \"opengl \" {\n"
     "\"!!GLSL\n"
     "uniform vec4 _Color;\n"
     "uniform sampler2D _MainTex;\n"
     "uniform vec4 _MainTex_ST;\n"
     "uniform sampler2D zarvo_Lightmap;\n"
     "uniform vec4 zarvo_LightmapST;\n"
     "varying vec2 uv;\n"
     "varying vec2 lightmapUV;\n"
     "#ifdef VERTEX\n"
     "void main() {\n"
     "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
     "  uv = gl_MultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;\n"
     "  lightmapUV = gl_MultiTexCoord1.xy * zarvo_LightmapST.xy + zarvo_LightmapST.zw;\n"
     "}\n"
     "#endif\n"
     "#ifdef FRAGMENT\n"
     "void main() {\n"
     "  vec4 albedo = texture2D(_MainTex, uv) * _Color;\n"
     "  gl_FragColor = vec4(albedo.rgb * 2.0 * texture2D(zarvo_Lightmap, lightmapUV).rgb, albedo.a);\n"
     "}\n"
     "#endif\n"
     "\"\n"
     "        }\n"
     "      }\n"
     "    }\n"
     PLAIN_SHADOW_PASSES
     PLAIN_PREPASS_BASE_PASS
     "    Pass {\n"
     "      Name \"PREPASS\"\n"
     "      Tags { \"LightMode\" = \"PrePassFinal\" }\n"
     "      ZWrite Off\n"
     "      Program \"vp\" {\n"
     PREPASS_FINAL_VARIANTS(DIFFUSE_PREPASS_FINAL_VARIANT)
     "      }\n"
     "    }\n"
     "  }\n"
     "  // Devices without programs light it per vertex only.\n"
     "  SubShader {\n"
     "    Tags { \"RenderType\" = \"Opaque\" }\n"
     "    LOD 200\n"
     DIFFUSE_VERTEX_PASS
     "  }\n"
     "  Fallback Off\n"
     "}\n",
     true},
    // Glowing particles: the texture times the vertex colour, added onto
    // what is behind and writing no depth, so that overlapping particles
    // need no sorting. Both faces: mesh particles and quads turned away
    // from the camera still show.
    {kBuiltinExtraResourcesFile, 2, "Particles/Additive",
     "Shader \"Particles/Additive\" {\n"
     "  Properties { _MainTex (\"Particle Texture\", 2D) = \"white\" { } }\n"
     "  SubShader {\n"
     "    Tags { \"Queue\" = \"Transparent\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"Transparent\" }\n"
     "    Pass {\n"
     "      Blend SrcAlpha One\n"
     "      Cull Off Lighting Off ZWrite Off Fog { Color (0, 0, 0, 0) }\n"
     "      Program \"vp\" {\n"
     "        SubProgram \"opengl \" {\n"
     "\"!!GLSL\n"
     "uniform sampler2D _MainTex;\n"
     "uniform vec4 _MainTex_ST;\n"
     "varying vec2 uv;\n"
     "varying vec4 color;\n"
     "#ifdef VERTEX\n"
     "void main() {\n"
     "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
     "  uv = gl_MultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;\n"
     "  color = gl_Color;\n"
     "}\n"
     "#endif\n"
     "#ifdef FRAGMENT\n"
     "void main() { gl_FragColor = texture2D(_MainTex, uv) * color; }\n"
     "#endif\n"
     "\"\n"
     "        }\n"
     "      }\n"
     "    }\n"
     "  }\n"
     "  // Devices without programs combine through a texture stage.\n"
     "  SubShader {\n"
     "    Tags { \"Queue\" = \"Transparent\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"Transparent\" }\n"
     "    Pass {\n"
     "      Blend SrcAlpha One\n"
     "      Cull Off Lighting Off ZWrite Off Fog { Color (0, 0, 0, 0) }\n"
     "      SetTexture [_MainTex] { Combine texture * primary }\n"
     "    }\n"
     "  }\n"
     "  Fallback Off\n"
     "}\n",
     true},
    // The UI canvases' default material ("Default UI Material") and text material.
    {kBuiltinExtraResourcesFile, 3, "UI-Default", UI_SHADER("UI/Default", "texel * color", "texture * primary"), true},
    {kBuiltinExtraResourcesFile, 4, "UI-DefaultFont",
     UI_SHADER("UI/Default Font", "vec4(color.rgb, color.a * texel.a)", "primary, texture alpha * primary alpha"), true},
    // The terrain's splat passes: the first draws layers 0 to 3 over the
    // ground, the add pass each further four onto it; far ground draws the
    // base map with "Diffuse".
    {kBuiltinExtraResourcesFile, 5, "TerrainDiffuse-FirstPass",
     TERRAIN_SPLAT_SHADER("Nature/Terrain/Diffuse", "Geometry-100", "",
                          "  Dependency \"AddPassShader\" = \"Hidden/TerrainEngine/Splatmap/Lightmap-AddPass\"\n"
                          "  Dependency \"BaseMapShader\" = \"Diffuse\"\n",
                          // Without programs: the base map (all layers in one) lit per vertex.
                          DIFFUSE_VERTEX_PASS, TERRAIN_PREPASS_PASSES),
     true},
    {kBuiltinExtraResourcesFile, 6, "TerrainDiffuse-AddPass",
     TERRAIN_SPLAT_SHADER("Hidden/TerrainEngine/Splatmap/Lightmap-AddPass", "Geometry-99",
                          "ZWrite Off ZTest LEqual Blend One One Fog { Color (0, 0, 0, 0) }", "",
                          // The first pass's base map already holds these layers: nothing to add.
                          "    Pass { ZWrite Off ZTest LEqual ColorMask 0 Lighting Off }\n", ""),
     true},
    // The terrain's detail layers (grass billboards, waving and lit detail
    // meshes); the detail renderer finds them by name.
    {kBuiltinExtraResourcesFile, 7, "TerrainDetails-BillboardWavingDoublePass",
     DETAIL_SHADER("Hidden/TerrainEngine/Details/BillboardWavingDoublePass", BILLBOARD), true},
    {kBuiltinExtraResourcesFile, 8, "TerrainDetails-Vertexlit",
     DETAIL_SHADER("Hidden/TerrainEngine/Details/Vertexlit", MESH), true},
    {kBuiltinExtraResourcesFile, 9, "TerrainDetails-WavingDoublePass",
     DETAIL_SHADER("Hidden/TerrainEngine/Details/WavingDoublePass", MESH), true},
    // Terrain trees: the tree renderer finds the billboard shader by name;
    // tree prefabs' materials use the mesh shader, whose dependency draws the imposters.
    {kBuiltinExtraResourcesFile, 10, "TerrainTree-BillboardTree", TREE_BILLBOARD_SHADER, true},
    {kBuiltinExtraResourcesFile, 11, "Nature-SoftOcclusion", TREE_SOFT_OCCLUSION_SHADER, true},
    {kBuiltinExtraResourcesFile, 12, "Nature-SoftOcclusionRendertex", TREE_IMPOSTER_SHADER, true},
};
} // namespace

// Sprites share one material: unlit, alpha blended, the vertex colour (the
// renderer's tint) times the sprite's texture, which the renderer's property
// block supplies. Both faces: a sprite flipped by a negative scale still shows.
const char* const kSpritesDefaultShaderText =
    "Shader \"Sprites/Default\" {\n"
    "  Properties { _MainTex (\"Sprite Texture\", 2D) = \"white\" { } }\n"
    "  SubShader {\n"
    "    Tags { \"Queue\" = \"Transparent\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"Transparent\" }\n"
    "    Pass {\n"
    "      Blend SrcAlpha OneMinusSrcAlpha\n"
    "      Cull Off Lighting Off ZWrite Off Fog { Mode Off }\n"
    "      Program \"vp\" {\n"
    "        SubProgram \"opengl \" {\n"
    "\"!!GLSL\n"
    "uniform sampler2D _MainTex;\n"
    "varying vec2 uv;\n"
    "varying vec4 color;\n"
    "#ifdef VERTEX\n"
    "void main() {\n"
    "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
    "  uv = gl_MultiTexCoord0.xy;\n"
    "  color = gl_Color;\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "void main() { gl_FragColor = texture2D(_MainTex, uv) * color; }\n"
    "#endif\n"
    "\"\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  // Devices without programs combine through a texture stage.\n"
    "  SubShader {\n"
    "    Tags { \"Queue\" = \"Transparent\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"Transparent\" }\n"
    "    Pass {\n"
    "      Blend SrcAlpha OneMinusSrcAlpha\n"
    "      Cull Off Lighting Off ZWrite Off Fog { Mode Off }\n"
    "      SetTexture [_MainTex] { Combine texture * primary }\n"
    "    }\n"
    "  }\n"
    "  Fallback Off\n"
    "}\n";

// Derives the object name from the row's name, so "Particles/Additive" becomes
// "builtin:Particles/Additive" and the "Diffuse" row gives the text of
// kBuiltinDiffuseShaderObject. Two rows get different results as long as their names differ; the
// resource file and number play no part. FindBuiltinShaderText expects the name without this
// prefix, so the result cannot be passed back to it as it is.
std::string BuiltinShaderObjectName(const BuiltinShaderText& shader)
{
    // The prefix is made a std::string first because adding two character pointers does not
    // compile. The name must not be null, since appending a null pointer to a string is undefined;
    // the table's rows each set one. The returned string owns its characters and does not depend
    // on the row afterwards.
    return std::string("builtin:") + shader.name;
}

// Exposes the whole table without copying: the rows live in static storage, so the caller frees
// nothing and may keep the pointer for as long as the program runs. The rows come in table order,
// those of the default resources file before those of the extra file, and a row's index carries no
// meaning beyond that; a row is identified by its file and number or by its name.
const BuiltinShaderText* GetBuiltinShaderTexts(int* count)
{
    // A null count is accepted and simply not written. The table has no end marker, so a caller
    // that means to walk it needs the number. std::size works on the array type itself, so the
    // count, now 28, follows when rows are added or removed; the cast turns its unsigned result
    // into the int of the interface.
    if (count)
        *count = int(std::size(kTexts));
    // The array decays to a pointer to its first row; valid indices run from 0 to the count minus
    // 1.
    return kTexts;
}

// Compares exactly, case included, against the row's name, which is not the name written in the
// ShaderLab text: "Internal-BlitCopy" is found, while "Hidden/BlitCopy", the name inside that
// shader, is not. The two happen to agree for rows such as "Diffuse". The result points into the
// static table and is never a copy, so it stays valid and is not to be freed.
const BuiltinShaderText* FindBuiltinShaderText(const char* name)
{
    // A linear search over a few dozen rows that stops at the first match. The null test stands
    // before strcmp because strcmp on a null pointer is undefined; with a null name no row matches
    // and the loop runs through to the end. Iterating by reference matters too: the address of a
    // copied row would be invalid as soon as the function returned.
    for (const BuiltinShaderText& text : kTexts)
        if (name && std::strcmp(text.name, name) == 0)
            return &text;
    // Reached for a null name as well as for an unknown one, so the caller cannot tell the two
    // apart and has to test the result before reading through it.
    return nullptr;
}
} // namespace databuilder
