/*
 * Turns recorded fixed-function state into GLSL ES shader texts and runs the linked program. The
 * state is first packed into a key, and the two generators read that key and the language options
 * but no device state, so equal keys give equal text. Three orderings over the key let vertex
 * shaders, fragment shaders and whole programs be cached apart. A generator that starts to read
 * another key field needs that field in the matching ordering as well. The program object links
 * two compiled shaders, finds their uniforms once, and uploads values on each Apply.
 */
#include "Runtime/GraphicsDevice/GLES/GLESFixedFunction.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESDeviceState.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESState.h"
#include "Runtime/GraphicsDevice/GLES/GlslGpuProgramGLES.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include <algorithm>
#include <cstring>
#include <tuple>

using namespace gles;

// ---- Texture unit records and the device state

void ResetTextureUnitRecord(GLESTextureUnit& unit)
{
    unit.matrix.SetIdentity();
    for (float& c : unit.color)
        c = -1.0f;
    unit.mipBias = 1000000.0f;
    unit.textureName = -1;
    unit.colorCombiner = 0xFFFFFFFFu;
    unit.alphaCombiner = 0xFFFFFFFFu;
    unit.dimension = 0;
    unit.texGen = -1;
    // Must agree with the SetIdentity above: BuildGLESFixedFunctionKey trusts this flag rather
    // than looking at the matrix, and a unit marked identity without texgen gets no matrix in the
    // shader.
    unit.identityMatrix = true;
    unit.projectiveMatrix = false;
    unit.texGenNeedsPosition = false;
    unit.texGenNeedsNormal = false;
}

// Derives from the mode which vertex input the unit's coordinates come from: position for 2 and 3,
// normal for 1, 4 and 5, neither for other values. The masks in GLESDeviceState are not touched
// here, so UpdateTexGenMasks has to follow.
void SetTextureUnitTexGen(GLESTextureUnit& unit, int mode)
{
    unit.texGen = mode;
    unit.texGenNeedsPosition = mode == 2 || mode == 3;
    unit.texGenNeedsNormal = mode == 1 || mode == 4 || mode == 5;
}

// Starts the matrices at identity and puts each unit record in its reset state, so a key built
// before any texture call sees no texgen and no unit matrices.
GLESDeviceState::GLESDeviceState()
{
    worldMatrix.SetIdentity();
    worldViewMatrix.SetIdentity();
    projectionMatrix.SetIdentity();
    for (GLESTextureUnit& unit : units)
        ResetTextureUnitRecord(unit);
}

// Copies one unit's two texgen flags into the device-wide masks, setting or clearing just that
// unit's bit. Unit 2 with mode 4 has bit value 4 set in the normal mask and cleared in the
// position mask. It reads the flags, so it must run after they change; a unit out of range is
// ignored.
void GLESDeviceState::UpdateTexGenMasks(int unit)
{
    if (unit < 0 || unit >= kGLESMaxTextureUnits)
        return;
    const uint32_t bit = 1u << unit;
    texGenPositionMask = units[unit].texGenNeedsPosition ? texGenPositionMask | bit : texGenPositionMask & ~bit;
    texGenNormalMask = units[unit].texGenNeedsNormal ? texGenNormalMask | bit : texGenNormalMask & ~bit;
}

// ---- The key

void BuildGLESFixedFunctionKey(const GLESDeviceState& state, int fogMode, bool qcomAlphaTest, GLESFixedFunctionKey& key)
{
    // Filling the whole struct, padding included, gives unused entries one fixed value, so
    // leftovers from earlier state cannot make two keys differ. The fields that are built up with
    // OR, and the texgen modes, then start again from zero.
    std::memset(&key, 0xFF, sizeof(key));
    std::memset(key.texGenModes, 0, sizeof(key.texGenModes));
    key.unitMatrixFlags = 0;
    key.flags = 0;
    key.cubeUnitMask = 0;

    if (state.lighting)
    {
        key.flags |= kGLESFFLighting;
        const int lights = std::clamp(state.lightCount, 0, kGLESMaxLights);
        key.lightCount = static_cast<uint8_t>(lights);
        bool allDirectional = true;
        for (int i = 0; i < lights; ++i)
        {
            // Each light takes four bits, light 0 lowest. With two lights of types 1 and 2 the low
            // byte becomes 0x21, while the slots above keep the 0xF from the fill.
            const uint32_t type = static_cast<uint32_t>(state.lightTypes[i]) & 0xFu;
            key.lightTypes = (key.lightTypes & ~(0xFu << (4 * i))) | (type << (4 * i));
            allDirectional = allDirectional && state.lightTypes[i] == 1;
        }
        // Also set when lighting is on with no lights, since the loop then never clears
        // allDirectional. The vertex generator uses it to leave out the eye-space position.
        if (allDirectional)
            key.flags |= kGLESFFDirectionalLights;
        if (state.separateSpecular)
            key.flags |= kGLESFFSpecular;
        // An unknown mode is logged and adds no flag, so the shader takes its colours from the
        // material as it does for mode 0.
        switch (state.colorMaterial)
        {
        case 0: break;
        case 1: key.flags |= kGLESFFColorMaterialEmission; break;
        case 2: key.flags |= kGLESFFColorMaterialAmbientDiffuse; break;
        default: ErrorString("Unsupported color material mode"); break;
        }
    }
    else
        key.lightCount = 0;
    // Stands outside the lighting branch because unlit shaders read the vertex colour too.
    if (!state.vertexColorPresent)
        key.flags |= kGLESFFNoVertexColor;

    // The clamp keeps the loop inside the key's per-unit arrays, whatever count the state holds.
    const int units = std::clamp(state.activeUnits, 0, kGLESMaxFixedFunctionUnits);
    key.unitCount = static_cast<uint8_t>(units);
    for (int i = 0; i < units; ++i)
    {
        const GLESTextureUnit& unit = state.units[i];
        if (unit.dimension == kTexDimCUBE)
            key.cubeUnitMask |= static_cast<uint8_t>(1u << i);
        key.colorCombiners[i] = unit.colorCombiner;
        key.alphaCombiners[i] = unit.alphaCombiner;
        key.texGenModes[i] = unit.texGen;
        // Texgen needs the matrix even when it is identity, because the generated texgen code
        // multiplies by it. The matrix flag of unit i is bit 2i and the projective flag is bit 2i
        // + 1: unit 1 with a projective matrix sets bits 2 and 3, adding 0xC.
        if (!(unit.identityMatrix && unit.texGen <= 0))
            key.unitMatrixFlags |= 1u << (2 * i);
        if (unit.projectiveMatrix)
            key.unitMatrixFlags |= 1u << (2 * i + 1);
    }
    key.fogMode = static_cast<uint8_t>(fogMode < 0 ? 0 : fogMode);
    const int function = state.alphaFunction;
    // Zero means that the fragment shader makes no test. That covers a disabled test, the
    // always-passing function 8 and above, and the case where the QCOM alpha test does the work
    // outside the shader. Keeping these as one value avoids separate programs for the same text.
    key.alphaFunction = qcomAlphaTest || function <= 0 || function >= 8 ? 0 : static_cast<uint8_t>(function);
    // Points need their own vertex shader, since that one has to write gl_PointSize.
    if (state.primitiveType == kPrimitivePoints)
        key.flags |= kGLESFFPoints;
}

// ---- The caches' orders

namespace
{
// Gives a three-way result from the tuples' lexicographic order, so that callers can tell equal
// heads from greater ones and go on to the units.
template <class Tuple>
int CompareTuples(const Tuple& a, const Tuple& b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

// Compares the per-unit words the order takes, for the first units of the key.
int CompareUnits(const GLESFixedFunctionKey& a, const GLESFixedFunctionKey& b, bool combiners)
{
    // The callers compare unitCount first and come here only when it is equal, so the count of a
    // serves for both keys. Entries past the count take no part in the order.
    const int units = std::min<int>(a.unitCount, kGLESMaxFixedFunctionUnits);
    for (int i = 0; i < units; ++i)
    {
        if (a.texGenModes[i] != b.texGenModes[i])
            return a.texGenModes[i] < b.texGenModes[i] ? -1 : 1;
        // The vertex shader does not depend on the combiners, so its order stops at the texgen
        // modes.
        if (!combiners)
            continue;
        if (a.colorCombiners[i] != b.colorCombiners[i])
            return a.colorCombiners[i] < b.colorCombiners[i] ? -1 : 1;
        if (a.alphaCombiners[i] != b.alphaCombiners[i])
            return a.alphaCombiners[i] < b.alphaCombiners[i] ? -1 : 1;
    }
    return 0;
}
} // namespace

// Order for linked programs. It covers what either generator reads, so two keys compare equal only
// when both of their shaders would have the same text.
bool GLESFixedFunctionProgramLess::operator()(const GLESFixedFunctionKey& a, const GLESFixedFunctionKey& b) const
{
    const int head = CompareTuples(std::tie(a.lightTypes, a.unitMatrixFlags, a.cubeUnitMask, a.unitCount, a.lightCount,
                                            a.fogMode, a.alphaFunction, a.flags),
                                   std::tie(b.lightTypes, b.unitMatrixFlags, b.cubeUnitMask, b.unitCount, b.lightCount,
                                            b.fogMode, b.alphaFunction, b.flags));
    return head != 0 ? head < 0 : CompareUnits(a, b, true) < 0;
}

// Order for vertex shaders. The alpha function and the combiners are left out because the vertex
// generator does not read them: keys that differ just there share one vertex shader.
bool GLESFixedFunctionVertexLess::operator()(const GLESFixedFunctionKey& a, const GLESFixedFunctionKey& b) const
{
    const int head = CompareTuples(
        std::tie(a.lightTypes, a.unitMatrixFlags, a.cubeUnitMask, a.unitCount, a.lightCount, a.fogMode, a.flags),
        std::tie(b.lightTypes, b.unitMatrixFlags, b.cubeUnitMask, b.unitCount, b.lightCount, b.fogMode, b.flags));
    return head != 0 ? head < 0 : CompareUnits(a, b, false) < 0;
}

// Order for fragment shaders. Lights, unit matrices and flags only affect the vertex stage, so a
// lit and an unlit key can share a fragment shader. The texgen modes stay in, as mode 2 changes
// the type of the varying.
bool GLESFixedFunctionFragmentLess::operator()(const GLESFixedFunctionKey& a, const GLESFixedFunctionKey& b) const
{
    const int head = CompareTuples(std::tie(a.cubeUnitMask, a.unitCount, a.fogMode, a.alphaFunction),
                                   std::tie(b.cubeUnitMask, b.unitCount, b.fogMode, b.alphaFunction));
    return head != 0 ? head < 0 : CompareUnits(a, b, true) < 0;
}

// ---- The texts

namespace
{
const char* InstanceMatrix(int index)
{
    return GetBuiltinInstanceParamName(index);
}

const char* LightVector(int table, int light)
{
    // The built-in rows of light colour, position, spot direction and attenuation.
    return GetBuiltinVectorParamName(table + light);
}

// LightVector adds the light number to these, so within each of the four tables the parameters of
// lights 0 to 3 must be numbered in sequence.
constexpr int kLightColorRow = kShaderVecLight0Diffuse;
constexpr int kLightPositionRow = kShaderVecLight0Position;
constexpr int kLightSpotRow = kShaderVecLight0SpotDirection;
constexpr int kLightAttenRow = kShaderVecLight0Atten;

// Reads the lower of the unit's two flag bits, as packed by BuildGLESFixedFunctionKey; for unit 2
// that is bit 4, and bit 5 is the projective one.
bool UnitHasMatrix(const GLESFixedFunctionKey& key, int unit)
{
    return (key.unitMatrixFlags >> (2 * unit)) & 1u;
}

bool UnitIsProjective(const GLESFixedFunctionKey& key, int unit)
{
    return (key.unitMatrixFlags >> (2 * unit + 1)) & 1u;
}

bool UnitIsCube(const GLESFixedFunctionKey& key, int unit)
{
    return (key.cubeUnitMask >> unit) & 1u;
}

int UnitCount(const GLESFixedFunctionKey& key)
{
    return std::min<int>(key.unitCount, kGLESMaxFixedFunctionUnits);
}

// The varying of a unit, without its index and the ";\n".
const char* UnitVarying(const GLESFixedFunctionKey& key, int unit)
{
    // Both generators take the declaration from here, which keeps the types equal on the two sides
    // of the link. The cube test comes first, so a cube unit gets a vec3 whatever its texgen mode.
    // Mode 2 passes four components because the division by w is left to the fragment shader.
    if (UnitIsCube(key, unit))
        return "highp vec3 v_texCoord";
    if (key.texGenModes[unit] == 2)
        return "highp vec4 v_texGenObjCoord";
    return "mediump vec2 v_texCoord";
}

// Unpacks the four bits written for one light. The generator treats 1 as directional, 0 as spot
// and anything else as a point light.
int LightType(const GLESFixedFunctionKey& key, int light)
{
    return static_cast<int>((key.lightTypes >> (4 * light)) & 0xFu);
}
} // namespace

// Builds the text in the order GLSL needs: version line, declarations, lighting functions, then
// main. A matrix or helper is declared under the same condition as the code that uses it, so a
// change to one condition must be made in both places. Uniform blocks exist from GLSL ES 3.00 on,
// so usesUniformBlocks needs a languageLevel of at least 300.
std::string GenerateGLESFixedFunctionVertexShader(const GLESFixedFunctionKey& key, int languageLevel,
                                                  bool usesUniformBlocks)
{
    const bool lighting = (key.flags & kGLESFFLighting) != 0;
    const int units = UnitCount(key);
    bool sphereMap = false, eyeTexGen = false;
    for (int i = 0; i < units; ++i)
    {
        sphereMap = sphereMap || key.texGenModes[i] == 1;
        eyeTexGen = eyeTexGen || key.texGenModes[i] == 1 || key.texGenModes[i] == 4;
    }
    // Point and spot lights need the eye-space position for distance and direction, and texgen
    // modes 1 and 4 for the reflected view ray. Purely directional lighting does without the extra
    // matrix.
    const bool needsEyePosition =
        (lighting && key.lightCount > 0 && !(key.flags & kGLESFFDirectionalLights)) || eyeTexGen;
    const bool needsInverseTranspose = sphereMap;
    const char* attribute = languageLevel >= 300 ? "in " : "attribute ";
    const char* varying = languageLevel >= 300 ? "out " : "varying ";
    // Inside a block the word uniform already stands in front of the block's name, so the members
    // get just a space.
    const char* prefix = usesUniformBlocks ? " " : "uniform ";
    // With colour material on, the vertex colour replaces the material's value in the text itself,
    // so no run-time branch is needed. Material names appear only in the lighting parts, where the
    // struct is declared.
    const char* ambient =
        (key.flags & kGLESFFColorMaterialAmbientDiffuse) ? "vertexColor" : "_glesFrontMaterial.ambient";
    const char* diffuse =
        (key.flags & kGLESFFColorMaterialAmbientDiffuse) ? "vertexColor" : "_glesFrontMaterial.diffuse";
    const char* emission = (key.flags & kGLESFFColorMaterialEmission) ? "vertexColor" : "_glesFrontMaterial.emission";

    std::string s;
    // GLSL ES accepts the version directive only ahead of all other code, so it has to open the
    // string. Without it the text is read as version 1.00.
    if (languageLevel >= 300)
        s += "#version " + std::to_string(languageLevel) + " es\n";
    if (usesUniformBlocks)
        s += "uniform _ffTransform {\n";
    s += std::string("    ") + prefix + "highp mat4 " + InstanceMatrix(kShaderInstanceMatMVP) + ";\n";
    if (needsEyePosition)
        s += std::string("    ") + prefix + "highp mat4 " + InstanceMatrix(kShaderInstanceMatMV) + ";\n";
    if (needsInverseTranspose)
        s += std::string("    ") + prefix + "highp mat4 " + InstanceMatrix(kShaderInstanceMatInvTransMV) + ";\n";
    if (usesUniformBlocks)
        s += "};\n";
    s += std::string(attribute) + "highp vec4 _glesVertex;\n";
    s += std::string(attribute) + "mediump vec3 _glesNormal;\n";
    // A mesh without colours reads one uniform colour in place of the attribute; main copies
    // whichever exists into vertexColor, and the later code does not need to know which it was.
    if (key.flags & kGLESFFNoVertexColor)
        s += "uniform lowp vec4 _glesFFColor;\n";
    else
        s += std::string(attribute) + "lowp vec4 _glesColor;\n";
    s += std::string(varying) + "lowp vec4 v_color;\n";
    if (key.fogMode > 0)
    {
        s += "uniform highp vec4 _glesFogParams;\n";
        s += "uniform lowp vec4 _glesFogColor;\n";
        s += std::string(varying) + "lowp vec4 _glesFogColorPreMul;\n";
        s += std::string(varying) + "lowp vec4 _glesFogVar;\n";
    }
    bool anyMatrix = false;
    for (int i = 0; i < units; ++i)
    {
        const std::string index = std::to_string(i);
        s += std::string(attribute) + (UnitHasMatrix(key, i) ? "highp" : "mediump") + " vec4 _glesMultiTexCoord" +
             index + ";\n";
        s += std::string(varying) + UnitVarying(key, i) + index + ";\n";
        anyMatrix = anyMatrix || UnitHasMatrix(key, i);
    }
    // An empty uniform block is not valid GLSL, so the block is opened only if some unit has a
    // matrix.
    if (anyMatrix)
    {
        if (usesUniformBlocks)
            s += "uniform _ffUVTransform {\n";
        for (int i = 0; i < units; ++i)
            if (UnitHasMatrix(key, i))
                s += std::string(prefix) + "highp mat4 " + InstanceMatrix(kShaderInstanceMatTexture0 + i) + ";\n";
        if (usesUniformBlocks)
            s += "};\n";
    }
    if (lighting)
    {
        s += "struct LightModelParameters {\n    vec4 ambient;\n};\n";
        s += "struct MaterialParameters {\n    vec4 emission;\n    vec4 ambient;\n    vec4 diffuse;\n"
             "    vec4 specular;\n    float shininess;\n};\n";
        s += "uniform LightModelParameters _glesLightModel;\n";
        s += "uniform MaterialParameters _glesFrontMaterial;\n";
        if (key.lightCount > 0)
        {
            s += "struct LightSourceParameters {\n    vec4 diffuse;\n    vec4 position;\n    vec3 spotDirection;\n"
                 "    vec4 atten;\n};\n";
            s += std::string("uniform vec4 ") + GetBuiltinVectorParamName(kShaderVecLightModelAmbient) + ";\n";
            // Declares four lights whatever the key's count is; main then uses only the first
            // lightCount of them.
            for (int light = 0; light < 4; ++light)
            {
                s += std::string("uniform vec4 ") + LightVector(kLightColorRow, light) + ";\n";
                s += std::string("uniform vec4 ") + LightVector(kLightPositionRow, light) + ";\n";
                s += std::string("uniform vec4 ") + LightVector(kLightSpotRow, light) + ";\n";
                s += std::string("uniform vec4 ") + LightVector(kLightAttenRow, light) + ";\n";
            }
            s += "uniform mat3 _glesNormalMatrix;\n";
            // Works on homogeneous points. With both w values 1 it is simply to minus from; with a
            // light whose w is 0 and an eye position whose w is 1 it yields the light's xyz
            // unchanged.
            s += "\nvec3 direction(vec4 from, vec4 to)\n{\n    return (to.xyz * from.w - from.xyz * to.w);\n}\n";
            s += "\nvec3 computeLighting(LightSourceParameters light, vec3 dirToLight, vec3 eyeNormal, vec4 "
                 "vertexColor)\n{\n    float NdotL = max(dot(eyeNormal, dirToLight), 0.0);\n";
            s += std::string("    vec3 color = NdotL * ") + diffuse + ".rgb * light.diffuse.rgb;\n";
            // The half vector adds (0, 0, 1) to the light direction, which treats the viewer as
            // infinitely far along the eye-space z axis. The NdotL test keeps highlights off
            // surfaces that face away from the light.
            if (key.flags & kGLESFFSpecular)
            {
                s += "    if (NdotL > 0.0)\n    {\n        vec3 h = normalize(dirToLight + vec3(0.0, 0.0, 1.0));\n"
                     "\t\tfloat HdotN = max(dot(eyeNormal, h), 0.0);\n"
                     "        color += pow(HdotN, _glesFrontMaterial.shininess) * _glesFrontMaterial.specular.rgb * "
                     "light.diffuse.rgb;\n    }\n";
            }
            s += "    return color;\n}\n";
            // For a directional light, position already holds the direction to the light, so
            // neither eyePosition nor attenuation is involved.
            s += "\nvec3 computeDirLight(LightSourceParameters light, vec3 eyeNormal, vec4 vertexColor)\n{\n"
                 "    vec3 dirToLight = light.position.xyz;\n"
                 "    return clamp(computeLighting(light, dirToLight, eyeNormal, vertexColor), 0.0, 1.0);\n}\n";
            // Shared text of the point and spot functions. The attenuation uses the squared
            // length, so it must be taken before dirToLight is normalised: with atten.z = 0.25 and
            // a distance of 2, att is 1 / (1 + 0.25 * 4) = 0.5.
            const char* distance = "    vec3 dirToLight = direction(eyePosition, light.position);\n"
                                   "    float distSqr = dot(dirToLight, dirToLight);\n"
                                   "    float att = 1.0 / (1.0 + light.atten.z * distSqr);\n"
                                   "    dirToLight *= inversesqrt(distSqr);\n";
            s += std::string("\nvec3 computePointLight(LightSourceParameters light, vec4 eyePosition, vec3 eyeNormal, "
                             "vec4 vertexColor)\n{\n") +
                 distance +
                 "    return clamp(att * computeLighting(light, dirToLight, eyeNormal, vertexColor), 0.0, 1.0);\n}\n";
            // The cone fades linearly with the cosine rho: it is 0 up to atten.x and grows by
            // atten.y from there until clamped at 1. With atten.x = 0.5 and atten.y = 4, a rho of
            // 0.625 gives 0.5 and a rho of 0.75 or more gives 1.
            s += std::string("\nvec3 computeSpotLight(LightSourceParameters light, vec4 eyePosition, vec3 eyeNormal, "
                             "vec4 vertexColor)\n{\n") +
                 distance +
                 "    float rho = max(dot(dirToLight, light.spotDirection), 0.0);\n"
                 "    float spotAtt = (rho - light.atten.x) * light.atten.y;\n"
                 "    spotAtt = clamp(spotAtt, 0.0, 1.0);\n"
                 "    return clamp(att * spotAtt * computeLighting(light, dirToLight, eyeNormal, vertexColor), 0.0, "
                 "1.0);\n}\n";
        }
    }

    s += "\nvoid main()\n{\n";
    s += std::string("    gl_Position = ") + InstanceMatrix(kShaderInstanceMatMVP) + " * _glesVertex;\n";
    // The size of a point is undefined in OpenGL ES if the vertex shader does not write it.
    if (key.flags & kGLESFFPoints)
        s += "    gl_PointSize = 1.0;\n";
    s += (key.flags & kGLESFFNoVertexColor) ? "    vec4 vertexColor = _glesFFColor;\n"
                                             : "    vec4 vertexColor = _glesColor;\n";
    if (needsEyePosition)
        s += std::string("    highp vec4 eyePosition  = ") + InstanceMatrix(kShaderInstanceMatMV) + " * _glesVertex;\n";
    for (int i = 0; i < units; ++i)
    {
        const std::string index = std::to_string(i);
        const std::string matrix = InstanceMatrix(kShaderInstanceMatTexture0 + i);
        // A 2D unit with mode 1 uses the sphere-map formula, taking the normal from its texture
        // coordinate attribute. A view ray (0, 0, -1) on a normal (0, 0, 1) reflects to (0, 0, 1);
        // adding (0, 0, 1) gives (0, 0, 2), so m is 1 / (2 * 2) = 0.25 and the result is the map's
        // centre, (0.5, 0.5). These branches can use the matrix without a check, because a
        // positive mode sets the unit's matrix flag in the key.
        const int texGen = key.texGenModes[i];
        if (UnitIsCube(key, i))
        {
            // An identity matrix without texgen declares no matrix: the coordinates pass through as they are.
            if (UnitHasMatrix(key, i))
                s += "    v_texCoord" + index + " = vec3(" + matrix + " * _glesMultiTexCoord" + index + ");\n";
            else
                s += "    v_texCoord" + index + " = _glesMultiTexCoord" + index + ".xyz;\n";
            // Uses the value just written to v_texCoord as the normal and overwrites it with the
            // reflected ray, so this must come after the assignment above. The braces give each
            // unit its own n.
            if (texGen == 4)
                s += "{\n    vec3 n = v_texCoord" + index + ".xyz;\n    v_texCoord" + index +
                     " = reflect(eyePosition.xyz * eyePosition.w, n);\n}\n";
        }
        else if (texGen == 2)
            s += "    v_texGenObjCoord" + index + " = (" + matrix + " * _glesMultiTexCoord" + index + ").xyzw;\n";
        else if (texGen == 1)
            s += "{\n    vec3 n = vec3(" + std::string(InstanceMatrix(kShaderInstanceMatInvTransMV)) +
                 " * _glesMultiTexCoord" + index +
                 ");\n"
                 "    vec3 refl = reflect(normalize(eyePosition.xyz), normalize(n)) + vec3(0,0,1);\n"
                 "    float m = 1.0 / (2.0 * sqrt(dot(refl, refl)));\n"
                 "    vec2 texCoord = refl.xy * m + vec2(0.5, 0.5);\n"
                 "    v_texCoord" +
                 index + " = vec2(" + matrix + " * vec4(texCoord, 0,0));\n}\n";
        else if (UnitHasMatrix(key, i))
        {
            s += "    vec4 tmpTexCoord" + index + " = (" + matrix + " * _glesMultiTexCoord" + index + ").xyzw;\n";
            // A projective 2D coordinate is divided here, per vertex: (2, 4, 0, 2) becomes (1, 2).
            // Object-linear texgen instead divides per fragment.
            if (UnitIsProjective(key, i))
                s += "    v_texCoord" + index + " = tmpTexCoord" + index + ".xy / tmpTexCoord" + index + ".w;\n";
            else
                s += "    v_texCoord" + index + " = tmpTexCoord" + index + ".xy;\n";
        }
        else
            s += "    v_texCoord" + index + " = _glesMultiTexCoord" + index + ".xy;\n";
    }
    // Expects _patchFog to be declared by the case that uses it. A fog variable of 1 means no fog;
    // its alpha is forced to 1 so that fog never changes the fragment's alpha.
    const char* exponential = "    _glesFogVar = vec4(clamp (exp2(-_patchFog), 0.0, 1.0)); _glesFogVar.a = 1.0;\n";
    // Reads _glesFogVar, so it has to be added after the line that sets it. Its alpha comes out as
    // 0 because that variable's alpha is 1.
    const char* premultiply = "    _glesFogColorPreMul = _glesFogColor * (vec4(1.0)-_glesFogVar);\n";
    // Depth is gl_Position.z, which main has written by now. Mode 1 is linear, mode 2 is exp2(-d)
    // and mode 3 is exp2(-d * d), each with its own factor from _glesFogParams: a d of 2 leaves
    // 0.25 of the colour in mode 2 and 0.0625 in mode 3.
    switch (key.fogMode)
    {
    case 1:
        s += "    _glesFogVar = vec4(clamp (_glesFogParams.z * gl_Position.z + _glesFogParams.w, 0.0, 1.0)); "
             "_glesFogVar.a = 1.0;\n";
        s += premultiply;
        break;
    case 2:
        s += "    float _patchFog = _glesFogParams.y * gl_Position.z;\n";
        s += exponential;
        s += premultiply;
        break;
    case 3:
        s += "    float _patchFog = _glesFogParams.x * gl_Position.z;\n    _patchFog = _patchFog * _patchFog;\n";
        s += exponential;
        s += premultiply;
        break;
    default: break;
    }
    if (lighting)
    {
        // The sum starts with emission and ambient, which do not depend on any light, so a key
        // with lighting but no lights still gets a defined colour.
        s += std::string("    vec3 color        = ") + emission + ".rgb + " + ambient +
             ".rgb * _glesLightModel.ambient.rgb;\n";
        if (key.lightCount > 0)
        {
            s += "    vec3 eyeNormal    = normalize(_glesNormalMatrix * _glesNormal);\n";
            // Just four lights have uniforms declared above, so a higher count must not reach the
            // loop.
            const int lights = std::min<int>(key.lightCount, 4);
            for (int i = 0; i < lights; ++i)
            {
                const std::string light = "light" + std::to_string(i);
                s += "    LightSourceParameters " + light + ";\n";
                s += "    " + light + ".diffuse = " + LightVector(kLightColorRow, i) + ";\n";
                s += "    " + light + ".position = " + LightVector(kLightPositionRow, i) + ";\n";
                s += "    " + light + ".spotDirection = " + LightVector(kLightSpotRow, i) + ".xyz;\n";
                s += "    " + light + ".atten = " + LightVector(kLightAttenRow, i) + ";\n";
                switch (LightType(key, i))
                {
                case 1: s += "    color += computeDirLight(" + light + ", eyeNormal, vertexColor);\n"; break;
                case 0: s += "    color += computeSpotLight(" + light + ", eyePosition, eyeNormal, vertexColor);\n"; break;
                default:
                    s += "    color += computePointLight(" + light + ", eyePosition, eyeNormal, vertexColor);\n";
                    break;
                }
            }
        }
        // Lit alpha is the diffuse alpha alone; lights do not add to it.
        s += std::string("    float alpha = ") + diffuse + ".a;\n";
        s += "    v_color = vec4(color, alpha);\n";
    }
    else
        s += "    v_color = vertexColor;\n";
    s += "}\n";
    return s;
}

namespace
{
// Which channels a combiner line writes. The values index the suffix, type and target tables
// below, so their order must match those tables.
enum ChannelMode
{
    kChannelsRGBA = 0,
    kChannelsRGB = 1,
    kChannelsA = 2,
};

// Picks the shader variable from the low two bits of a source. For kind 2 the returned pointer
// refers to scratch, so the caller's string has to outlive its use.
const char* SourceName(int kind, int unit, std::string& scratch)
{
    switch (kind & 3)
    {
    case 0: return "prev";
    case 1: return "texture";
    case 2: scratch = "_glesTextureEnvColor" + std::to_string(unit); return scratch.c_str();
    default: return "v_color";
    }
}

// Writes one combiner operand. The low two bits of source name the variable and the rest is a
// modifier: 0 colour, 1 alpha, 2 one minus colour, 3 one minus alpha. Source 9 is modifier 2 with
// name 1, so in RGB mode it gives "(vec4(1.0) - texture).rgb". The parentheses make the suffix
// apply to the whole difference.
std::string Term(int source, int mode, int unit)
{
    std::string scratch;
    const int modifier = source >> 2;
    std::string term = "(";
    if (modifier == 2 || modifier == 3)
        term += "vec4(1.0) - ";
    term += SourceName(source & 3, unit, scratch);
    term += ")";
    static const char* const kColor[] = {".rgba", ".rgb", ".a"};
    static const char* const kAlpha[] = {".aaaa", ".aaa", ".a"};
    if (modifier == 0 || modifier == 2)
        term += kColor[mode];
    else if (modifier == 1 || modifier == 3)
        term += kAlpha[mode];
    return term;
}

// "(" + optional one-minus + name + ")" + ".a" for the alpha-like selectors
// the three-source forms and dot3 take.
std::string Selector(int source, int unit)
{
    std::string scratch;
    const int modifier = source >> 2;
    std::string text = "(";
    if (modifier == 2 || modifier == 3)
        text += "vec4(1.0) - ";
    text += SourceName(source & 3, unit, scratch);
    text += ")";
    // Colour modifiers take alpha here as well: source 1 gives "(texture).a", where Term would
    // give the colour channels.
    if (modifier <= 3)
        text += ".a";
    return text;
}

// Appends one assignment to color, decoded from a packed word: scale in the top byte, then source
// 1, operation and source 2. For 0x01000101 in RGBA mode the scale is 1, source 1 is prev, the
// operation is 1 and source 2 is texture, which gives "color = (prev).rgba * (texture).rgba;".
void EmitCombinerLine(std::string& s, uint32_t word, int mode, int unit)
{
    const int source1 = static_cast<int>((word >> 16) & 0xFF);
    const int source2 = static_cast<int>(word & 0xFF);
    const int operation = static_cast<int>((word >> 8) & 0xFF);
    const int scale = static_cast<int>((word >> 24) & 0xFF);
    static const char* const kTypes[] = {"vec4", "vec3", "float"};

    const bool dot3 = !(operation & 0x80) && (operation == 6 || operation == 7);
    if (dot3)
    {
        // Dot products fill every channel: an alpha line has nothing to add.
        if (mode == kChannelsA)
            return;
        // Both dot3 expressions are a vec4, so the target has to be the whole colour even when the
        // caller asked for RGB.
        mode = kChannelsRGBA;
    }
    const std::string type = kTypes[mode];
    std::string expression;
    if (operation & 0x80)
    {
        // The top bit marks a three-source operation, whose form is in bits 5 and 6: 0
        // interpolates, 1 multiplies and adds, 3 multiplies and subtracts. Operation 0xA1 has form
        // 1 and gives source 1 * source 3 + source 2.
        int form = (operation >> 5) & 3;
        if (form == 2)
        {
            ErrorString("Combiner function not supported by OpenGLES, defaulting to LERP!");
            form = 0;
        }
        // The third source is packed into the operation byte: the low two bits name it and bits 3
        // and 4 feed the modifier. Bit 2 is forced on, which makes the modifier odd and so selects
        // alpha. Operation 0x89 gives 1 | 8 | 4 = 13, that is modifier 3 on texture, or one minus
        // the texture's alpha.
        const int source3 = (operation & 3) | ((((operation & 0x18) | 4) >> 2) << 2);
        const std::string t1 = Term(source1, mode, unit);
        const std::string t2 = Term(source2, mode, unit);
        if (form == 0)
        {
            std::string scratch;
            const int modifier3 = source3 >> 2;
            // GLSL's mix returns its first argument at weight 0, so source 2 goes first: a weight
            // of 0.25 gives 0.75 of source 2 and 0.25 of source 1.
            expression = "mix(" + t2 + ", " + t1 + ", " + "(" + (modifier3 == 3 ? "vec4(1.0) - " : "") +
                         SourceName(source3 & 3, unit, scratch) + ")" + (modifier3 <= 3 ? ".a" : "") + ")";
        }
        else if (form == 1)
            expression = "(" + t1 + " * " + Term(source3, mode, unit) + " + " + t2 + ")";
        else
            expression = "(" + t1 + " * " + Term(source3, mode, unit) + " - " + t2 + ")";
    }
    else
    {
        switch (operation)
        {
        case 0: expression = Term(source1, mode, unit); break;
        case 1: expression = Term(source1, mode, unit) + " * " + Term(source2, mode, unit); break;
        case 2: expression = "(" + Term(source1, mode, unit) + " + " + Term(source2, mode, unit) + ")"; break;
        // Signed addition: the 0.5 bias lets one operand lower the other, so 0.75 with 0.25 gives
        // 0.5. The constant takes the line's type to match the operands.
        case 3:
            expression =
                "(" + Term(source1, mode, unit) + " + " + Term(source2, mode, unit) + " - " + type + "(0.5)" + ")";
            break;
        case 4: expression = "(" + Term(source1, mode, unit) + " - " + Term(source2, mode, unit) + ")"; break;
        // Taking 0.5 from each operand and multiplying by 4 equals the dot product of both vectors
        // expanded from 0..1 to -1..1. Two inputs of (1, 0.5, 0.5) give 4 * 0.25 = 1. Operation 6
        // keeps source 1's alpha, while 7 puts the product in alpha too.
        case 6:
            expression = "vec4(vec3(4.0 * dot(" + Term(source1, kChannelsRGB, unit) + " - vec3(0.5), " +
                         Term(source2, kChannelsRGB, unit) + " - vec3(0.5))), " + Selector(source1, unit) + ")";
            break;
        case 7:
            expression = "vec4(4.0 * dot(" + Term(source1, kChannelsRGB, unit) + " - vec3(0.5), " +
                         Term(source2, kChannelsRGB, unit) + " - vec3(0.5)))";
            break;
        // The line still assigns a constant of the right type, so the shader compiles and the unit
        // yields white before scaling.
        default:
            ErrorString(Format("Error: Unsupported combiner operation %d\n", operation));
            expression = type + "(1.0)";
            break;
        }
    }
    static const char* const kTargets[] = {"", ".rgb", ".a"};
    s += std::string("        color") + kTargets[mode] + " = " + expression;
    if (scale != 1)
        s += " * float(" + std::to_string(scale) + ".0)";
    s += ";\n";
}
} // namespace

// Builds one block per texture unit, each taking the previous unit's colour, then applies fog and
// the alpha test. GLSL ES has no default float precision in fragment shaders, so each float or
// vector declared here must carry its own precision word.
std::string GenerateGLESFixedFunctionFragmentShader(const GLESFixedFunctionKey& key, int languageLevel)
{
    const char* varying = languageLevel >= 300 ? "in " : "varying ";
    const char* output = languageLevel >= 300 ? "_glesFragColor" : "gl_FragColor";
    const bool alphaTest = key.alphaFunction != 0 && key.alphaFunction != 8;
    const int units = UnitCount(key);

    std::string s;
    if (languageLevel >= 300)
        s += "#version " + std::to_string(languageLevel) + " es\n";
    s += std::string(varying) + "lowp vec4 v_color;\n";
    if (alphaTest)
        s += "uniform lowp float _glesAlphaTestReference;\n";
    if (key.fogMode > 0)
    {
        s += std::string(varying) + "lowp vec4 _glesFogColorPreMul;\n";
        s += std::string(varying) + "lowp vec4 _glesFogVar;\n";
    }
    for (int i = 0; i < units; ++i)
    {
        const std::string index = std::to_string(i);
        s += std::string(varying) + UnitVarying(key, i) + index + ";\n";
        s += std::string(UnitIsCube(key, i) ? "uniform samplerCube u_sampler" : "uniform sampler2D u_sampler") +
             index + ";\n";
        s += "uniform lowp vec4 _glesTextureEnvColor" + index + ";\n";
    }
    if (languageLevel >= 300)
        s += "out lowp vec4 _glesFragColor;\n";
    s += "\nvoid main()\n{\n    lowp vec4 color = v_color;\n";
    // Done ahead of the combiner blocks so that each unit has a v_texCoord to sample with. The
    // local name is free for these units, as their varying is called v_texGenObjCoord.
    for (int i = 0; i < units; ++i)
        if (!UnitIsCube(key, i) && key.texGenModes[i] == 2)
        {
            const std::string index = std::to_string(i);
            s += "\thighp vec2 v_texCoord" + index + " = v_texGenObjCoord" + index + ".xy / v_texGenObjCoord" + index +
                 ".w;\n";
        }
    for (int i = 0; i < units; ++i)
    {
        const std::string index = std::to_string(i);
        const char* sample = languageLevel >= 300 ? "texture" : UnitIsCube(key, i) ? "textureCube" : "texture2D";
        // The braces limit texture and prev to one unit. Without them the next unit would declare
        // the names again, and from level 300 on the variable would hide the texture function that
        // the next sample calls.
        s += "    {\n        /* Combiner " + index + " */\n";
        s += std::string("        lowp vec4 texture = ") + sample + "(u_sampler" + index + ", v_texCoord" + index +
             ");\n";
        // A copy rather than color itself: when colour and alpha have separate lines, the alpha
        // line must still see the value from before the first line wrote color.
        s += std::string("        lowp vec4 prev = ") + (i > 0 ? "color" : "v_color") + ";\n";
        // Equal words need just one line for the four channels.
        if (key.colorCombiners[i] == key.alphaCombiners[i])
            EmitCombinerLine(s, key.colorCombiners[i], kChannelsRGBA, i);
        else
        {
            // Colour goes first because a dot3 colour line writes alpha too; the alpha line that
            // follows then replaces it, unless it is a dot3 itself and adds nothing.
            EmitCombinerLine(s, key.colorCombiners[i], kChannelsRGB, i);
            EmitCombinerLine(s, key.alphaCombiners[i], kChannelsA, i);
        }
        s += "    }\n";
    }
    // Completes the blend prepared in the vertex shader: colour * f + fog colour * (1 - f). Alpha
    // is multiplied by 1 and has 0 added, so the alpha test can go on using color.a.
    if (key.fogMode > 0)
        s += std::string("    ") + output + " = color * _glesFogVar + _glesFogColorPreMul;\n";
    else
        s += std::string("    ") + output + " = color;\n";
    if (alphaTest)
    {
        // Indexed by the alpha function and holding the opposite comparison, because the shader
        // names what to throw away: function 2 keeps alpha below the reference and so discards on
        // ">=". Function 1 keeps nothing and has no comparison. The output is already written by
        // then, but discard drops the fragment with it.
        static const char* const kOperators[] = {"", "", ">=", "!=", ">", "<=", "==", "<"};
        if (key.alphaFunction == 1)
            s += "        discard;\n";
        else if (key.alphaFunction < 8)
            s += std::string("    if (color.a ") + kOperators[key.alphaFunction] + "_glesAlphaTestReference)\n"
                 "        discard;\n";
    }
    s += "}\n";
    return s;
}

// ---- The program

GLESFixedFunctionProgram::GLESFixedFunctionProgram(unsigned vertexShader, unsigned fragmentShader)
    : m_VertexShader(vertexShader), m_FragmentShader(fragmentShader), m_Layout(std::make_unique<ProgramParameterLayout>())
{
    // Links the two shaders and prepares their uniforms. A failed link leaves m_Program at 0,
    // which Apply and the destructor check, and the uniform cache is then not allocated.
    m_Program = glCreateProgram();
    static const struct
    {
        const char* name;
        int location;
    } kAttributes[] = {{"_glesVertex", 0},          {"_glesColor", 1},           {"_glesNormal", 2},
                       {"_gles_unused__", -1},      {"_glesMultiTexCoord0", 3}, {"_glesMultiTexCoord1", 4},
                       {"_glesMultiTexCoord2", 5}, {"_glesMultiTexCoord3", 6}, {"_glesMultiTexCoord4", 7},
                       {"_glesMultiTexCoord5", 8}, {"_glesMultiTexCoord6", 9}, {"_glesMultiTexCoord7", 10}};
    // Locations past the device's limit cannot be bound, so they are skipped. With a limit of 8,
    // texture coordinates 0 to 4 get locations 3 to 7 and the last three names stay unbound.
    const int maxAttributes = GetGLESCaps().maxVertexAttributes;
    // Bindings take effect at link time, so this loop has to stay ahead of glLinkProgram.
    for (const auto& attribute : kAttributes)
        if (attribute.location >= 0 && attribute.location < maxAttributes)
            glBindAttribLocation(m_Program, GLuint(attribute.location), attribute.name);
    glAttachShader(m_Program, vertexShader);
    glAttachShader(m_Program, fragmentShader);
    glLinkProgram(m_Program);
    GLint linked = 0;
    glGetProgramiv(m_Program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        ReportGLSLESError(m_Program, 2, nullptr);
        glDeleteProgram(m_Program);
        m_Program = 0;
        return;
    }
    // glUniform1i writes to the program in use, so the program must be made current before the
    // samplers are set.
    UseGLESProgram(GetCurrentGLESState(), m_Program);
    DiscoverGLESUniforms(m_Program, *m_Layout, nullptr, false);
    // Ties sampler i to texture unit i, once, as uniform values stay with the program. Location -1
    // means that this program has no such active sampler.
    for (int unit = 0; unit < kGLESMaxFixedFunctionUnits; ++unit)
    {
        const GLint sampler = glGetUniformLocation(m_Program, ("u_sampler" + std::to_string(unit)).c_str());
        if (sampler >= 0)
            glUniform1i(sampler, unit);
    }
    for (const ProgramParameterLayout::ConstantBuffer& buffer : m_Layout->GetConstantBuffers())
        EnsureGLESUniformBuffer(buffer.name.index, buffer.byteSize);
    // Comes last because the cache is laid out from the uniforms that DiscoverGLESUniforms found.
    AllocateUniformValueCache(m_Cache, *m_Layout, -1, -1);
}

GLESFixedFunctionProgram::~GLESFixedFunctionProgram()
{
    if (m_Program)
    {
        GLESStateBlock& state = GetCurrentGLESState();
        // OpenGL may hand a deleted program's name to a new one. If the old number stayed recorded
        // as bound, that new program could be taken for the current one.
        if (state.boundProgram == int64_t(m_Program))
            state.boundProgram = -1;
        // Deletes the program alone; the two shaders stay with whoever passed them in. The call
        // needs a current context.
        glDeleteProgram(m_Program);
    }
    FreeUniformValueCache(m_Cache);
}

void GLESFixedFunctionProgram::Apply(const BuiltinShaderParamValues& values)
{
    GLESStateBlock& state = GetCurrentGLESState();
    // Runs before the null check, so a program that failed to link still goes through here with 0,
    // and then no values are uploaded.
    UseGLESProgram(state, m_Program);
    if (!m_Program)
        return;
    if (state.uniformBuffers)
        state.uniformBuffers->ResetBindings();
    // Needs the program in use and the buffer bindings reset, so it stays after both steps.
    ApplyUniformValues(m_Cache, *m_Layout, &values, nullptr);
}
