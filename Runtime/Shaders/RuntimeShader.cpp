/*
 * Turns the tags and parsed state of a shader's passes into what rendering asks for: light modes,
 * render path support, queues and the sub-shader to use. RecalculateSubShaderSelection drives
 * this: it has each sub-shader work out its passes' light modes and path flags, then picks
 * sub-shaders by level of detail and path. Passes are reference counted and can be shared by
 * copies of a sub-shader, and each pass holds references to its programs. Changes to tags,
 * programs or the detail limit show in the results only after that selection has run again.
 */
#include "Runtime/Shaders/RuntimeShader.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Shaders/PassProgram.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderSystem.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
// The position in this table is the light mode's number, so the order must match the enumeration.
const char* const kLightModeNames[kLightModeCount] = {
    "ALWAYS",       "VERTEX",       "VERTEXLM",     "VERTEXLMRGBM", "FORWARDBASE",
    "FORWARDADD",   "PREPASSBASE",  "PREPASSFINAL", "SHADOWCASTER", "SHADOWCOLLECTOR",
};

struct RenderQueueName
{
    const char* name;
    int number;
};
// Kept in upper case because ParseRenderQueue converts its input before comparing.
const RenderQueueName kRenderQueues[] = {
    {"BACKGROUND", 1000}, {"GEOMETRY", 2000}, {"ALPHATEST", 2450}, {"TRANSPARENT", 3000}, {"OVERLAY", 4000},
};

// Tag texts are compared through their interned IDs; these are looked up on first use.
struct RuntimeTags
{
    ShaderTagID lightMode = GetShaderTagID("LIGHTMODE");
    ShaderTagID requireOptions = GetShaderTagID("REQUIREOPTIONS");
    ShaderTagID shadowSupport = GetShaderTagID("SHADOWSUPPORT");
    ShaderTagID queue = GetShaderTagID("QUEUE");
    ShaderTagID ignoreProjector = GetShaderTagID("IGNOREPROJECTOR");
    ShaderTagID forceNoShadowCasting = GetShaderTagID("ForceNoShadowCasting");
    ShaderTagID trueValue = GetShaderTagID("true");
};

// Not cached: tag IDs start again when the shader system empties the table.
RuntimeTags Tags()
{
    // Each call looks up all seven names again.
    return RuntimeTags();
}

// Answers the ID of the tag's value, or -1 when the tag is not set.
ShaderTagID FindTag(const ShaderTagMap& tags, ShaderTagID tag)
{
    auto found = tags.find(tag);
    return found != tags.end() ? found->second : -1;
}

EngineString UpperCase(const char* text)
{
    EngineString upper(text);
    // Only a to z are changed, so the result does not depend on the locale.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return upper;
}

void ReleasePrograms(ShaderPass& pass)
{
    for (PassProgram*& program : pass.programs)
    {
        if (program)
            program->Release();
        // Cleared so that a second call, such as the destructor after UnloadPrograms, does not
        // release the program again.
        program = nullptr;
    }
    if (pass.textureCombiners.IsValid() && IsGfxDevice())
        GetGfxDevice().DeleteTextureCombiners(pass.textureCombiners);
    // The handle is reset even without a device to delete it on, so it is not used with a later
    // one.
    pass.textureCombiners = TextureCombinersHandle();
}

// Writes the queue only when the tag is present and can be parsed, so callers put their default in
// first.
void ParseQueueTag(const ShaderTagMap& tags, int* queue)
{
    const ShaderTagID value = FindTag(tags, Tags().queue);
    if (value == -1)
        return;
    const char* text = GetShaderTagName(value);
    if (!ParseRenderQueue(text, queue))
        ErrorString(Format("Undefined Queue: '%s'", text));
}
} // namespace

const char* GetShaderLightModeName(int lightMode)
{
    return lightMode >= 0 && lightMode < kLightModeCount ? kLightModeNames[lightMode] : nullptr;
}

// Accepts a queue name in any letter case, alone or followed by a signed offset: "Transparent-10"
// gives 3000 - 10 = 2990. On failure the output is left alone.
bool ParseRenderQueue(const char* text, int* outQueue)
{
    if (!text)
        return false;
    const EngineString upper = UpperCase(text);
    for (const RenderQueueName& queue : kRenderQueues)
    {
        const size_t length = std::strlen(queue.name);
        if (upper.compare(0, length, queue.name) != 0 || upper.size() < length)
            continue;
        if (upper.size() == length)
        {
            *outQueue = queue.number;
            return true;
        }
        const char* rest = upper.c_str() + length;
        char* end = nullptr;
        const long long offset = std::strtoll(rest, &end, 10);
        // No number follows the name, as in "GeometryX", so this is not a match.
        if (end == rest)
            continue;
        // A huge offset saturates instead of wrapping the queue round.
        const long long number = (long long)queue.number + offset;
        *outQueue = number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : int(number);
        return true;
    }
    return false;
}

// Copies the parsed state field by field. The offset units become the depth bias and the offset
// factor the slope bias. Each stencil group is filled in the order compare, pass, fail, depth
// fail, which has to match the member order of its type.
PassState::PassState(const ParserState& parsed)
    : alphaTestRef(parsed.alphaTestRef), shininess(parsed.shininess), color(parsed.color),
      matDiffuse(parsed.diffuse), matAmbient(parsed.ambient), matSpecular(parsed.specular),
      matEmission(parsed.emission), lighting(parsed.lighting), separateSpecular(parsed.separateSpecular),
      colorMaterial(parsed.colorMaterial), fogMode(parsed.fogMode), fogStart(parsed.fogStart),
      fogEnd(parsed.fogEnd), fogDensity(parsed.fogDensity), fogColor(parsed.fogColor), srcBlend(parsed.srcBlend),
      dstBlend(parsed.dstBlend), srcBlendAlpha(parsed.srcBlendAlpha), dstBlendAlpha(parsed.dstBlendAlpha),
      blendOp(parsed.blendOp), blendOpAlpha(parsed.blendOpAlpha), colorMask(parsed.colorMask),
      alphaTestFunc(parsed.alphaTestFunc), alphaToMask(parsed.alphaToMask), zWrite(parsed.zWrite),
      zTest(parsed.zTest), cull(parsed.cull), depthBias(parsed.offsetUnits), slopeDepthBias(parsed.offsetFactor),
      stencilRef(parsed.stencilRef), stencilReadMask(parsed.stencilReadMask),
      stencilWriteMask(parsed.stencilWriteMask),
      stencil{parsed.stencilComp, parsed.stencilPass, parsed.stencilFail, parsed.stencilZFail},
      stencilFront{parsed.stencilCompFront, parsed.stencilPassFront, parsed.stencilFailFront,
                   parsed.stencilZFailFront},
      stencilBack{parsed.stencilCompBack, parsed.stencilPassBack, parsed.stencilFailBack, parsed.stencilZFailBack}
{
}

// True only when the name is added for the first time, so its bytes count once however many times
// it is used. Built-in names are refused, as their values come from the device and not from a
// sheet.
bool UsedProperties::Add(FastPropertyName name, int bytes)
{
    if (!name.IsValid() || name.IsBuiltin() || Contains(name))
        return false;
    names.push_back(name.index);
    size += bytes;
    return true;
}

bool UsedProperties::Contains(FastPropertyName name) const
{
    for (int known : names)
        if (known == name.index)
            return true;
    return false;
}

// ---- ShaderPass

ShaderPass::~ShaderPass()
{
    ReleasePrograms(*this);
}

void ShaderPass::Release()
{
    if (--m_RefCount == 0)
        ZARVO_DELETE(this, kMemShader);
}

// The pass stays alive with empty program slots, which AttachProgram can fill again.
void ShaderPass::UnloadPrograms()
{
    ReleasePrograms(*this);
}

int ShaderPass::ComputeLightMode()
{
    // Without a tag, a pass with lighting counts as vertex-lit and one without as always drawn.
    int lightMode = state.lighting ? kLightModeVertex : kLightModeAlways;
    const ShaderTagID lightModeValue = FindTag(tags, Tags().lightMode);
    if (lightModeValue != -1)
    {
        const char* text = GetShaderTagName(lightModeValue);
        lightMode = -1;
        for (int i = 0; i < kLightModeCount && lightMode == -1; ++i)
            if (StrICmp(text, kLightModeNames[i]) == 0)
                lightMode = i;
        if (lightMode == -1)
        {
            ErrorString(Format("Invalid lightMode: %s", text));
            // An unknown name is reported and then treated as always drawn, so the result is a
            // valid mode in every case.
            lightMode = kLightModeAlways;
        }
    }
    uint32_t options = 0;
    const ShaderTagID optionsValue = FindTag(tags, Tags().requireOptions);
    // A substring search, so the option is found among several in one tag and in any letter case.
    if (optionsValue != -1 && UpperCase(GetShaderTagName(optionsValue)).find("SOFTVEGETATION") != EngineString::npos)
        options |= 1u;
    // The mode sits in the upper 16 bits and the options in the lower: mode 4 with the option set
    // gives 0x40001.
    lightModeWord = (uint32_t(lightMode) << 16) | options;
    return lightMode;
}

// Takes its own reference and returns the program's channel flags, or 0 when nothing was attached.
// An unusable program marks the pass as failed and leaves the slot's earlier program in place.
uint32_t ShaderPass::AttachProgram(int stage, PassProgram* program)
{
    if (!program || stage < 0 || stage >= kProgramStageCount)
        return 0;
    if (!program->IsUsable())
    {
        programFailed = true;
        return 0;
    }
    // Added before the old program is released, so attaching the one already in the slot cannot
    // destroy it.
    program->AddRef();
    if (programs[stage])
        programs[stage]->Release();
    programs[stage] = program;
    return program->GetChannelFlags();
}

// ---- SubShader

SubShader::SubShader(const SubShader& other)
    : passes(other.passes), validPassCount(other.validPassCount), tags(other.tags), channelMask(other.channelMask),
      stateProperties(other.stateProperties), lod(other.lod), renderPathFlags(other.renderPathFlags),
      hasForwardAddPass(other.hasForwardAddPass), forwardAddSupportsShadows(other.forwardAddSupportsShadows),
      needsDefaultPass(other.needsDefaultPass), canCastShadows(other.canCastShadows),
      shadowCasterPass(other.shadowCasterPass), shadowCollectorPass(other.shadowCollectorPass), queue(other.queue)
{
    // The copy shares the pass objects, so each needs a reference to match the release in the
    // destructor.
    for (ShaderPass* pass : passes)
        pass->AddRef();
}

SubShader::~SubShader()
{
    for (ShaderPass* pass : passes)
        pass->Release();
}

ShaderTagID SubShader::GetTag(ShaderTagID tag) const
{
    return FindTag(tags, tag);
}

// Looks at the tag's text alone and returns the first match. A pass without the tag is not found,
// even for the mode ComputeLightMode gives it by default.
int SubShader::FindPassByLightMode(int lightMode) const
{
    const char* wanted = GetShaderLightModeName(lightMode);
    if (!wanted)
        return -1;
    for (size_t i = 0; i < passes.size(); ++i)
    {
        const ShaderTagID value = FindTag(passes[i]->tags, Tags().lightMode);
        if (value != -1 && StrICmp(GetShaderTagName(value), wanted) == 0)
            return int(i);
    }
    return -1;
}

// ComputeLightMode runs for every pass here, which also refreshes its light mode word. Each mode
// adds the bit of the path it serves; shadow caster and collector passes add none.
void SubShader::ComputeTagsAndPaths()
{
    renderPathFlags = 0;
    forwardAddSupportsShadows = false;
    bool hasAlwaysPass = false;
    for (ShaderPass* pass : passes)
    {
        switch (pass->ComputeLightMode())
        {
            case kLightModeAlways: hasAlwaysPass = true; break;
            case kLightModeVertex: renderPathFlags |= 1u << kRenderPathVertexLit; break;
            case kLightModeVertexLM:
            case kLightModeVertexLMRGBM: renderPathFlags |= 1u << kRenderPathVertexLitLightmaps; break;
            case kLightModeForwardBase: renderPathFlags |= 1u << kRenderPathForward; break;
            case kLightModeForwardAdd:
            {
                hasForwardAddPass = true;
                // The tag's presence is enough, whatever its value; a program with shadow variants
                // has the same effect.
                bool shadows = FindTag(pass->tags, Tags().shadowSupport) != -1;
                for (const PassProgram* program : pass->programs)
                    if (program && program->hasShadowVariants)
                        shadows = true;
                if (shadows)
                    forwardAddSupportsShadows = true;
                break;
            }
            case kLightModePrepassBase:
            case kLightModePrepassFinal: renderPathFlags |= 1u << kRenderPathPrepass; break;
            default: break;
        }
    }
    // A sub-shader of plain passes draws in the vertex-lit and forward paths.
    if (renderPathFlags == 0 && hasAlwaysPass)
        renderPathFlags = (1u << kRenderPathVertexLit) | (1u << kRenderPathForward);
    shadowCasterPass = FindPassByLightMode(kLightModeShadowCaster);
    shadowCollectorPass = FindPassByLightMode(kLightModeShadowCollector);
    if (FindTag(tags, Tags().forceNoShadowCasting) == Tags().trueValue)
        canCastShadows = false;
    // -1 means the sub-shader names no usable queue, and GetSubShaderQueue then answers the
    // shader's own.
    queue = -1;
    ParseQueueTag(tags, &queue);
}

// ---- RuntimeShader

RuntimeShader::RuntimeShader() : defaults(PropertySheet::Create(kMemShader))
{
}

RuntimeShader::~RuntimeShader()
{
    // Deleting a sub-shader drops its references to its passes; a pass still held by a copy lives
    // on.
    for (SubShader* subShader : subShaders)
        ZARVO_DELETE(subShader, kMemShader);
    if (defaults)
        defaults->Release();
}

void RuntimeShader::RecalculateSubShaderSelection()
{
    // Has to come first, since the choice below reads the path flags computed here.
    for (SubShader* subShader : subShaders)
        subShader->ComputeTagsAndPaths();
    // A limit of -1 means the shader has none of its own and follows the global one.
    const int limit = maximumLOD == -1 ? GetGlobalMaximumShaderLOD() : maximumLOD;
    activeSubShader = -1;
    for (int path = 0; path < kRenderPathCount; ++path)
    {
        pathSubShader[path] = -1;
        for (size_t i = 0; i < subShaders.size(); ++i)
        {
            if (subShaders[i]->lod > limit)
                continue;
            // The first sub-shader within the limit becomes the active one, whatever paths it
            // supports. With a limit of 200 and levels 400, 200 and 100, that is index 1.
            if (activeSubShader == -1)
                activeSubShader = int(i);
            if (subShaders[i]->renderPathFlags & (1u << path))
            {
                pathSubShader[path] = int(i);
                break;
            }
        }
        // A path whose sub-shader comes after an earlier path's choice falls back to that path.
        if (path == kRenderPathVertexLitLightmaps || pathSubShader[path] == -1)
            continue;
        // Sub-shaders listed first are preferred. If an earlier path chose index 0 and this one
        // index 1, this path is set back to -1.
        for (int earlier = 0; earlier < path; ++earlier)
            if (pathSubShader[earlier] != -1 && pathSubShader[earlier] < pathSubShader[path])
            {
                pathSubShader[path] = -1;
                break;
            }
    }
    // When every sub-shader is above the limit the first one is used anyway. The size check below
    // covers a shader with none.
    if (activeSubShader == -1)
        activeSubShader = 0;

    queue = kDefaultRenderQueue;
    ignoreProjector = false;
    if (size_t(activeSubShader) < subShaders.size())
    {
        const SubShader& active = *subShaders[activeSubShader];
        ParseQueueTag(active.tags, &queue);
        ignoreProjector = active.GetTag(Tags().ignoreProjector) == Tags().trueValue;
    }
}

void RuntimeShader::SetMaximumLOD(int lod)
{
    // An unchanged limit skips the recalculation, which visits every pass.
    if (lod == maximumLOD)
        return;
    maximumLOD = lod;
    RecalculateSubShaderSelection();
}

// A bad index gets the shader's queue, just like a sub-shader without one.
int RuntimeShader::GetSubShaderQueue(int index) const
{
    if (index >= 0 && size_t(index) < subShaders.size() && subShaders[index]->queue != -1)
        return subShaders[index]->queue;
    return queue;
}

ShaderTagID RuntimeShader::GetTag(ShaderTagID tag, bool activeOnly) const
{
    // The cast turns a negative index into a huge one, so this single comparison rejects it too.
    // Without activeOnly, the first sub-shader that has the tag answers, even one above the detail
    // limit.
    if (activeOnly)
        return size_t(activeSubShader) < subShaders.size() ? subShaders[activeSubShader]->GetTag(tag) : -1;
    for (const SubShader* subShader : subShaders)
    {
        const ShaderTagID value = subShader->GetTag(tag);
        if (value != -1)
            return value;
    }
    return -1;
}

// The name must match exactly, including case. The returned pointer is into the shader's own list
// and lasts no longer than that entry.
const EngineString* RuntimeShader::GetDependency(const char* dependencyName) const
{
    if (!dependencyName)
        return nullptr;
    for (const auto& [dependency, shaderName] : dependencies)
        if (dependency == dependencyName)
            return &shaderName;
    return nullptr;
}

void RuntimeShader::UnloadPrograms()
{
    for (SubShader* subShader : subShaders)
        for (ShaderPass* pass : subShader->passes)
            pass->UnloadPrograms();
}

// Asks every pass of every sub-shader for its states, not just the active one's, so a later change
// of selection finds the key already requested.
void RuntimeShader::CreateStatesForKey(uint32_t key, const PropertySheet* sheet)
{
    for (SubShader* subShader : subShaders)
        for (ShaderPass* pass : subShader->passes)
            pass->GetStatesForKey(key, sheet);
}
