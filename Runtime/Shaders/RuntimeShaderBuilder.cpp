/*
 * Turns a parsed shader tree into the runtime shader the renderer uses, and decides which of its
 * parts the running device can draw. Parsed text flows through ParseShaderText,
 * BuildRuntimeShaderForDevice and BuildRuntimeShader, which builds the default property sheet,
 * then the sub-shaders with their passes, then appends the fallback's sub-shaders. Only after that
 * are unsupported passes and sub-shaders removed and the channel masks and state property lists
 * worked out, so those cover just what survived. Passes are reference counted and may be shared
 * between shaders through UsePass and fallbacks. Problems go either to the compile messages or to
 * the console, and a shader left without sub-shaders yields null.
 */
#include "Runtime/Shaders/RuntimeShaderBuilder.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/FixedFunctionState.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/PassProgram.h"
#include "Runtime/Shaders/PassRenderState.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassApply.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Shaders/TexEnvBinding.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"
#include "Runtime/Shaders/ShaderText/ShaderTextParser.h"

#include <algorithm>
#include <cstring>

namespace
{
// Keeps the list free of duplicates by a linear search, so names stay in the order of first use.
void AddIfMissing(std::vector<int>& names, FastPropertyName name)
{
    if (std::find(names.begin(), names.end(), name.index) == names.end())
        names.push_back(name.index);
}

bool IsUserProperty(FastPropertyName name)
{
    return name.IsValid() && !name.IsBuiltin();
}

// Records one value's property in two places: the pass's used properties, with a byte size, and
// the sub-shader's state property list, which holds names only. A value that is a plain constant,
// or that reads a built-in, adds nothing to either.
void UseValue(const FixedFunctionValue& value, int bytes, UsedProperties& used, std::vector<int>& subShaderList)
{
    if (!IsUserProperty(value.name))
        return;
    used.Add(value.name, bytes);
    AddIfMissing(subShaderList, value.name);
}

// A parameter is either one property for the whole vector or four separate components, and the
// whole one wins. A user property as the whole counts 16 bytes and the components are not looked
// at; with only x and w bound to two different new properties, the pass gains 4 + 4 = 8 bytes.
void UseParam(const FixedFunctionParam& param, UsedProperties& used, std::vector<int>& subShaderList)
{
    if (IsUserProperty(param.whole))
    {
        used.Add(param.whole, 16);
        AddIfMissing(subShaderList, param.whole);
        return;
    }
    for (const FixedFunctionValue* component : {&param.x, &param.y, &param.z, &param.w})
        UseValue(*component, 4, used, subShaderList);
}

// Makes the sheet of default values from the declared properties. The caller receives the
// reference that Create gives and must release it or store it where it will be released.
PropertySheet* BuildDefaultProperties(const ShaderParseTree& tree)
{
    PropertySheet* sheet = PropertySheet::Create(kMemShader);
    for (const ParserProperty& property : tree.properties)
    {
        const FastPropertyName name(property.name.c_str());
        const Vector4f value(property.defaultValue[0], property.defaultValue[1], property.defaultValue[2],
                             property.defaultValue[3]);
        switch (property.type)
        {
            // A colour is stored as a vector like kVector, but is also registered as a colour
            // property on the sheet.
            case ParserProperty::kColor:
                sheet->AddColorProperty(name);
                sheet->SetVector(name, value);
                break;
            case ParserProperty::kVector: sheet->SetVector(name, value); break;
            case ParserProperty::kTexture:
            {
                // The new binding is handed over to the sheet by AdoptTexEnv and is not deleted
                // here.
                TexEnv* binding = ZARVO_NEW(TexEnv, kMemShader)();
                DeclareTexEnv(*binding, property);
                sheet->AdoptTexEnv(name, binding);
                break;
            }
            // Scalar types use only the first of the four parsed default components.
            default: sheet->SetFloat(name, property.defaultValue[0]); break;
        }
    }
    return sheet;
}

// Copies the parsed render state into the pass and lists every user property it reads. Single
// values and four-component parameters are walked separately because they are sized differently.
void BuildPassState(ShaderPass& pass, const ParserState& parsed, std::vector<int>& subShaderList)
{
    pass.state = PassState(parsed);
    PassState& state = pass.state;
    // This list is kept by hand: a single-value field added to PassState must be added here too,
    // or a property bound to it will be missing from both lists. The same holds for the parameter
    // list below.
    const FixedFunctionValue* floats[] = {
        &state.alphaTestRef, &state.shininess, &state.fogStart, &state.fogEnd, &state.fogDensity, &state.srcBlend,
        &state.dstBlend, &state.srcBlendAlpha, &state.dstBlendAlpha, &state.blendOp, &state.blendOpAlpha,
        &state.colorMask, &state.alphaTestFunc, &state.alphaToMask, &state.zWrite, &state.zTest, &state.cull,
        &state.depthBias, &state.slopeDepthBias, &state.stencilRef, &state.stencilReadMask, &state.stencilWriteMask,
        &state.stencil.comp, &state.stencil.pass, &state.stencil.fail, &state.stencil.zFail,
        &state.stencilFront.comp, &state.stencilFront.pass, &state.stencilFront.fail, &state.stencilFront.zFail,
        &state.stencilBack.comp, &state.stencilBack.pass, &state.stencilBack.fail, &state.stencilBack.zFail,
    };
    for (const FixedFunctionValue* value : floats)
        UseValue(*value, 4, pass.usedProperties, subShaderList);
    for (const FixedFunctionParam* param : {&state.color, &state.matDiffuse, &state.matAmbient, &state.matSpecular,
                                            &state.matEmission, &state.fogColor})
        UseParam(*param, pass.usedProperties, subShaderList);
    // The static render states: what the pass draws with when no material property changes them.
    pass.GetStatesForKey(0, &GetGlobalProperties());
}

// Builds an ordinary pass in three steps: render state, programs, texture stages. Each step adds
// to the same usedProperties, where a name counts once however many steps read it. The pass is
// returned with one reference, which passes to the sub-shader that stores it.
ShaderPass* BuildPass(const ParserNormalPass& parsed, ShaderCompileMessages& messages, std::vector<int>& subShaderList)
{
    ShaderPass* pass = ZARVO_NEW(ShaderPass, kMemShader)(kShaderPassNormal);
    BuildPassState(*pass, parsed.state, subShaderList);

    // A negative source means the slot is not bound. The direct flag depends on the bindings, so
    // it is updated once after the last of them.
    for (int slot = 0; slot < ParserChannelBinding::kSlotCount; ++slot)
        if (parsed.state.channels.source[slot] >= 0)
            pass->channels.Bind(parsed.state.channels.source[slot], slot);
    pass->channels.UpdateDirectFlag();

    pass->tags = parsed.state.tags;
    pass->name = parsed.state.name;

    for (int stage = 0; stage < ShaderPass::kProgramStageCount; ++stage)
    {
        // A stage may have no program, either because the text has none or because none could be
        // built; its entry in programs then stays null.
        if (!parsed.programs[stage])
            continue;
        PassProgram* program = BuildPassProgram(parsed.programs[stage]->subPrograms, stage, parsed.state.gpuProgramID,
                                                messages, pass->usedProperties);
        if (!program)
            continue;
        // AttachProgram takes its own reference when it keeps the program, so the builder's
        // reference is dropped right after. An unusable program is not kept, but marks the pass
        // failed, which later makes IsBlendStateSupported reject it.
        pass->programChannels |= pass->AttachProgram(stage, program);
        program->Release();
    }

    for (const ParserTextureStage& parsedStage : parsed.textureStages)
    {
        TextureStage stage;
        stage.texture = parsedStage.texture;
        stage.matrix = parsedStage.matrix;
        stage.colorCombiner = parsedStage.colorCombiner;
        stage.alphaCombiner = parsedStage.alphaCombiner;
        stage.hasConstantColor = parsedStage.hasConstantColor;
        if (parsedStage.hasConstantColor)
            stage.constantColor = parsedStage.constantColor;
        pass->textureStages.push_back(stage);

        // These names go only into the pass's list, since they are not render state. Add ignores
        // built-in and uninitialised names, so no check is needed here. A stage with a new user
        // texture, matrix and whole constant colour adds 80 + 64 + 16 = 160 bytes.
        pass->usedProperties.Add(stage.texture, 80);
        pass->usedProperties.Add(stage.matrix, 64);
        if (stage.hasConstantColor)
        {
            if (stage.constantColor.whole.IsValid())
                pass->usedProperties.Add(stage.constantColor.whole, 16);
            else
                for (const FixedFunctionValue* component : {&stage.constantColor.x, &stage.constantColor.y,
                                                            &stage.constantColor.z, &stage.constantColor.w})
                    pass->usedProperties.Add(component->name, 4);
        }
    }
    return pass;
}

// A grab pass has no programs or render state. Without a texture name in the text, grabTextureName
// stays uninitialised.
ShaderPass* BuildGrabPass(const ParserGrabPass& parsed)
{
    ShaderPass* pass = ZARVO_NEW(ShaderPass, kMemShader)(kShaderPassGrab);
    pass->name = parsed.name;
    pass->tags = parsed.tags;
    if (!parsed.textureName.empty())
        pass->grabTextureName.Init(parsed.textureName.c_str());
    return pass;
}

// The passes appended; 0 when the path is malformed, the shader is missing or has no such pass.
int ApplyUsePass(SubShader& subShader, const EngineString& path, ShaderDependencies& dependencies, bool baked,
                 ShaderCompileMessages& messages)
{
    // The last slash splits the path, because shader names may contain slashes themselves: 'A/B/C'
    // means pass 'C' of shader 'A/B'. A path with no slash, or with its only slash at the start,
    // has no shader part and is reported as an error.
    const size_t slash = path.rfind('/');
    if (slash == EngineString::npos || slash == 0)
    {
        messages.AddError(("UsePass: unable to separate shader/passname part in '" + path + "'").c_str(), -1, false,
                          0);
        return 0;
    }
    const EngineString shaderName = path.substr(0, slash);
    const EngineString passName = path.substr(slash + 1);
    Shader* other = FindDependencyShader(shaderName.c_str(), dependencies, baked);
    const RuntimeShader* runtime = other ? other->GetRuntimeShader() : nullptr;
    if (!runtime || runtime->subShaders.empty())
        return 0;
    int appended = 0;
    // The first sub-shader, not the active one: what the text wrote first.
    for (ShaderPass* pass : runtime->subShaders[0]->passes)
    {
        // The search does not stop at the first match, so several passes with the same name are
        // all appended, in their original order.
        if (pass->name != passName)
            continue;
        // The pass is shared with the other shader, not copied. The extra reference lets either
        // sub-shader release it without affecting the other, and a change made to the pass is seen
        // by both.
        pass->AddRef();
        subShader.passes.push_back(pass);
        ++appended;
    }
    return appended;
}

// Converts the parsed passes in text order, which is also the order they keep in the list. Returns
// null if a UsePass brings in nothing; the caller then skips this sub-shader and goes on with the
// next.
SubShader* BuildSubShader(const ParserSubShader& parsed, ShaderDependencies& dependencies, bool baked,
                          ShaderCompileMessages& messages)
{
    SubShader* subShader = ZARVO_NEW(SubShader, kMemShader)();
    for (const ParserPass* parsedPass : parsed.passes)
    {
        switch (parsedPass->kind)
        {
            case ParserPass::kNormal:
                subShader->passes.push_back(
                    BuildPass(static_cast<const ParserNormalPass&>(*parsedPass), messages, subShader->stateProperties));
                ++subShader->validPassCount;
                break;
            case ParserPass::kUse:
            {
                const int appended = ApplyUsePass(*subShader, static_cast<const ParserUsePass&>(*parsedPass).passPath,
                                                  dependencies, baked, messages);
                if (appended == 0)
                {
                    // A sub-shader missing a pass it names is dropped whole, along with the passes
                    // gathered so far, rather than drawn incompletely.
                    ZARVO_DELETE(subShader, kMemShader);
                    return nullptr;
                }
                // One UsePass can stand for several passes, so the count grows by the number
                // appended and not by one.
                subShader->validPassCount += appended;
                break;
            }
            case ParserPass::kGrab:
                subShader->passes.push_back(BuildGrabPass(static_cast<const ParserGrabPass&>(*parsedPass)));
                ++subShader->validPassCount;
                break;
        }
    }
    subShader->tags = parsed.tags;
    subShader->lod = parsed.LOD;
    return subShader;
}

// Appends the fallback's sub-shaders after the shader's own, so they are tried last. They are
// clones sharing the fallback's passes, and they go through the same support check as the others.
// A fallback that cannot be found is only logged, and the shader goes on with what it has.
void AddFallbackSubShaders(RuntimeShader& runtime, ShaderDependencies& dependencies, bool baked)
{
    if (runtime.fallbackName.empty())
        return;
    Shader* fallback = FindDependencyShader(runtime.fallbackName.c_str(), dependencies, baked);
    if (!fallback)
    {
        PrintConsole("Shader '%s': fallback shader '%s' not found\n", GetCurrentShaderName().c_str(),
                     runtime.fallbackName.c_str());
        return;
    }
    if (const RuntimeShader* fallbackRuntime = fallback->GetRuntimeShader())
        for (const SubShader* subShader : fallbackRuntime->subShaders)
            runtime.subShaders.push_back(CloneSubShader(*subShader));
}

// Needs runtime.defaults and the complete sub-shader list, fallbacks included. A missing
// dependency shader is logged and does not stop the build.
void ResolveDependenciesAndValidate(RuntimeShader& runtime, ShaderDependencies& dependencies, bool baked)
{
    for (const auto& [dependencyName, shaderName] : runtime.dependencies)
        if (!FindDependencyShader(shaderName.c_str(), dependencies, baked))
            PrintConsole("Shader '%s': dependency '%s' shader '%s' not found\n", GetCurrentShaderName().c_str(),
                         dependencyName.c_str(), shaderName.c_str());

    // Walks from the back so that erasing an entry moves only those already visited. With three
    // sub-shaders the indices are 2, 1, 0; erasing 1 shifts old entry 2 down, and 0 is still in
    // place.
    for (size_t i = runtime.subShaders.size(); i-- > 0;)
    {
        if (runtime.subShaders[i]->RemoveUnsupportedPasses(*runtime.defaults))
            continue;
        ZARVO_DELETE(runtime.subShaders[i], kMemShader);
        runtime.subShaders.erase(runtime.subShaders.begin() + std::ptrdiff_t(i));
    }

    // Runs after the removal, so properties read only by a discarded sub-shader do not enter the
    // shader's state property list.
    for (SubShader* subShader : runtime.subShaders)
    {
        subShader->ComputeChannelMask(runtime.defaults);
        for (ShaderPass* pass : subShader->passes)
            pass->CollectStateProperties(*runtime.defaults, runtime.stateProperties);
    }
}

void PrintUnsupported(const EngineString& message)
{
    PrintConsole("WARNING: Shader ");
    PrintConsole("%s", message.c_str());
}

// Compares the blend state with the device capabilities, and also rejects a pass with a failed
// program, whatever its blend state.
bool IsBlendStateSupported(const ShaderPass& pass)
{
    if (pass.programFailed)
        return false;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    // Evaluated without a property sheet, so the answer does not cover blend values that a
    // material sets later.
    const GfxBlendState blend = EvaluateBlendState(pass.state, nullptr);
    if ((blend.srcBlend == 3 || blend.srcBlend == 6) && !caps.hasBlendSrcColorAsSource)
        return false;
    if ((blend.dstBlend == 2 || blend.dstBlend == 4) && !caps.hasBlendDstColorAsDestination)
        return false;
    // Any difference between the colour and alpha halves needs the separate-alpha capability, be
    // it in source factor, destination factor or operation.
    if (!caps.hasSeparateAlphaBlend && (blend.srcBlend != blend.srcBlendAlpha || blend.dstBlend != blend.dstBlendAlpha ||
                                        blend.blendOp != blend.blendOpAlpha))
        return false;
    // Both operations are tested, since either alone can need the capability: with blendOp 0 and
    // blendOpAlpha 3, the pass still fails on a device without min/max blending.
    for (int op : {blend.blendOp, blend.blendOpAlpha})
    {
        if ((op == 1 || op == 2) && !caps.hasBlendSub)
            return false;
        if ((op == 3 || op == 4) && !caps.hasBlendMinMax)
            return false;
    }
    // Logical operations have no alpha form; only the colour operation asks for them.
    if (blend.blendOp >= 5 && blend.blendOp <= 20 && !caps.hasBlendLogicOps)
        return false;
    return true;
}

bool IsShadowPass(const ShaderPass& pass)
{
    // ComputeLightMode is not a const method, hence the cast; the light mode is worked out again
    // on each call.
    const int lightMode = const_cast<ShaderPass&>(pass).ComputeLightMode();
    return lightMode == kLightModeShadowCaster || lightMode == kLightModeShadowCollector;
}
} // namespace

// Makes a second sub-shader over the same passes, owned by the caller. The queue is reset to -1
// and the render path flags stay at their defaults instead of being copied.
SubShader* CloneSubShader(const SubShader& source)
{
    SubShader* copy = ZARVO_NEW(SubShader, kMemShader)();
    copy->passes = source.passes;
    // Copying the vector copies only pointers. Without one more reference per pass, both
    // sub-shaders would release the same reference and a pass could be destroyed while still
    // listed.
    for (ShaderPass* pass : copy->passes)
        pass->AddRef();
    copy->validPassCount = int(copy->passes.size());
    copy->tags = source.tags;
    copy->channelMask = source.channelMask;
    copy->lod = source.lod;
    copy->canCastShadows = source.canCastShadows;
    copy->shadowCasterPass = source.shadowCasterPass;
    copy->shadowCollectorPass = source.shadowCollectorPass;
    copy->queue = -1;
    return copy;
}

// Works from cheap checks to the device call: pass kind, programs, blend state, then the texture
// combiners. The handle made on success stays in the pass, so the call is more than a query.
bool ShaderPass::IsSupported(const PropertySheet* sheet)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    switch (kind)
    {
        case kShaderPassGrab:
            return GrabPassServices::Get().IsRenderTextureEnabled() && caps.shaderCaps >= 10 && caps.hasScreenGrab;
        // A UsePass placeholder should have been replaced by real passes during the build, so it
        // can never be drawn itself.
        case kShaderPassUse: return false;
        case kShaderPassNormal: break;
    }
    // Without fixed-function hardware, nothing can stand in for a missing program, so stages 1 and
    // 2 must both be filled.
    if (!caps.hasFixedFunction && (!programs[1] || !programs[2]))
    {
        PrintUnsupported(Format("Unsupported: '%s' - Pass '%s' has no shader programs (Fixed-Function not supported)\n",
                                GetCurrentShaderName().c_str(), name.c_str()));
        return false;
    }
    if (!IsBlendStateSupported(*this))
    {
        PrintUnsupported(Format("Unsupported: '%s' - Pass '%s' shader state not supported\n",
                                GetCurrentShaderName().c_str(), name.c_str()));
        return false;
    }
    // A pass shared through a fallback or UsePass may be checked several times; combiners made
    // earlier are kept instead of being created again.
    if (textureCombiners.IsValid())
        return true;
    // With no device there is nothing to create combiners on, so the pass passes on capabilities
    // alone and its handle stays invalid.
    if (!IsGfxDevice())
        return true;
    std::vector<TextureCombinerStage> stages(textureStages.size());
    for (size_t i = 0; i < textureStages.size(); ++i)
    {
        stages[i].textureName = textureStages[i].texture.index;
        stages[i].matrixName = textureStages[i].matrix.index;
        stages[i].colorCombiner = textureStages[i].colorCombiner;
        stages[i].alphaCombiner = textureStages[i].alphaCombiner;
        // The texture dimension comes from the sheet, which is why the defaults must be built
        // before support is checked.
        stages[i].textureDimension = TextureStageDimension(sheet, stages[i].textureName);
    }
    // Any one of these is enough to ask for vertex colour: lighting, a program at stage 1, a
    // source bound to slot 2, or a colour material mode.
    const bool needsVertexColor = state.lighting || programs[1] != nullptr || channels.GetSourceForSlot(2) >= 0 ||
                                  state.colorMaterial != 0;
    uint32_t flags = 0;
    if (needsVertexColor)
        flags |= kTextureCombinersNeedVertexColor;
    if (state.separateSpecular)
        flags |= kTextureCombinersSeparateSpecular;
    textureCombiners =
        GetGfxDevice().CreateTextureCombiners(int(stages.size()), stages.empty() ? nullptr : stages.data(), flags);
    if (!textureCombiners.IsValid())
    {
        PrintUnsupported(Format("Unsupported: '%s' - Invalid texture combiner\n", GetCurrentShaderName().c_str()));
        return false;
    }
    return true;
}

// Filters the pass list in place and judges the whole sub-shader. With fixed function, an
// unsupported ordinary pass fails it at once, except in the VertexLMRGBM light mode, where the
// pass is dropped quietly. Without fixed function, such passes are removed with a message, and the
// sub-shader survives a removal only if shadow passes alone remain. On false the caller is
// expected to delete the sub-shader, as the list may be only partly processed.
bool SubShader::RemoveUnsupportedPasses(const PropertySheet& defaults)
{
    const bool fixedFunction = GetGraphicsCaps().hasFixedFunction;
    bool removedWithMessage = false;
    for (size_t i = 0; i < passes.size();)
    {
        ShaderPass* pass = passes[i];
        if (pass->IsSupported(&defaults))
        {
            ++i;
            continue;
        }
        // The count drops even for a shadow pass that stays in the list, so validPassCount can be
        // smaller than passes.size(): three passes with one unsupported shadow caster give 2 and
        // 3.
        --validPassCount;
        if (IsShadowPass(*pass))
        {
            ++i;
            continue;
        }
        if (fixedFunction)
        {
            if (pass->GetLightMode() != kLightModeVertexLMRGBM)
                return false;
        }
        else
        {
            PrintUnsupported(Format("Unsupported: '%s' - Pass '%s' removed.\n", GetCurrentShaderName().c_str(),
                                    pass->name.c_str()));
            removedWithMessage = true;
        }
        // Gives up this sub-shader's reference only; a shared pass lives on elsewhere. It comes
        // after the message, which reads the pass name, because the release may destroy the pass.
        // The index is not advanced, as the erase moves the next pass into this position.
        pass->Release();
        passes.erase(passes.begin() + std::ptrdiff_t(i));
    }
    if (!removedWithMessage)
        return true;
    if (passes.empty())
    {
        PrintUnsupported(Format("Unsupported: '%s' - All passes removed\n", GetCurrentShaderName().c_str()));
        return false;
    }
    if (std::all_of(passes.begin(), passes.end(), [](const ShaderPass* pass) { return IsShadowPass(*pass); }))
    {
        // Shadow passes alone draw no visible surface, so the sub-shader is kept but flagged as
        // needing a default pass.
        needsDefaultPass = true;
        return true;
    }
    PrintUnsupported(Format("Unsupported: '%s' - Has unsupported passes\n", GetCurrentShaderName().c_str()));
    return false;
}

// The order matters: defaults come before the support checks that read them, and fallbacks before
// validation so that they are filtered too. The result is never null but may have no sub-shaders,
// which the caller has to check.
RuntimeShader* BuildRuntimeShader(const ShaderParseTree& tree, ShaderDependencies& dependencies, bool baked,
                                  ShaderCompileMessages& messages, Shader* /*shader*/)
{
    // For a baked shader the given dependency list is the input to the lookups and must be kept;
    // otherwise it starts empty.
    if (!baked)
        dependencies.clear();
    RuntimeShader* runtime = ZARVO_NEW(RuntimeShader, kMemShader)();
    // A shader naming itself as fallback is reported, and fallbackName is left empty, so the
    // fallback step returns early instead of looking up the shader being built.
    if (!tree.fallback.empty() && tree.fallback == tree.name)
        messages.AddError(Format("can't fallback to the same shader name '%s'", tree.name.c_str()).c_str(), 0, true, 0);
    else
        runtime->fallbackName = tree.fallback;
    runtime->name = tree.name;
    runtime->dependencies = tree.dependencies;
    // The sheet already held from construction is released before its pointer is replaced, or its
    // reference would be lost.
    if (runtime->defaults)
        runtime->defaults->Release();
    runtime->defaults = BuildDefaultProperties(tree);

    for (const ParserSubShader* parsed : tree.subShaders)
        if (SubShader* subShader = BuildSubShader(*parsed, dependencies, baked, messages))
            runtime->subShaders.push_back(subShader);

    AddFallbackSubShaders(*runtime, dependencies, baked);
    ResolveDependenciesAndValidate(*runtime, dependencies, baked);
    return runtime;
}

// Adds the rule that a runtime shader must have at least one usable sub-shader. An empty one is
// deleted and null returned; turning the fallback off in the text silences the error but not the
// null result.
RuntimeShader* BuildRuntimeShaderForDevice(Shader* shader, bool baked, const ShaderParseTree& tree,
                                           ShaderDependencies& dependencies, ShaderCompileMessages& messages)
{
    RuntimeShader* runtime = BuildRuntimeShader(tree, dependencies, baked, messages, shader);
    if (!runtime->subShaders.empty())
        return runtime;
    if (!tree.fallbackOff)
        messages.AddError("No subshaders can run on this graphics card", -1, true, 0);
    ZARVO_DELETE(runtime, kMemShader);
    return nullptr;
}

// Returns null when parsing fails or reports errors, or when no sub-shader can run. An error added
// during the build itself, such as a self-fallback, does not make the result null.
RuntimeShader* ParseShaderText(const char* text, size_t length, ShaderDependencies& dependencies, bool baked,
                               ShaderParseTree** outTree, ShaderCompileMessages& messages, int renderer,
                               Shader* shader)
{
    messages.RemovePlatformIndependent();
    ShaderParseTree* tree = ParseShaderTextToTree(text, length, renderer, &messages);
    // Handed out before the error check, so the caller gets the tree, or null, even when no
    // runtime shader is made.
    if (outTree)
        *outTree = tree;
    if (!tree || messages.HasErrors())
        return nullptr;
    return BuildRuntimeShaderForDevice(shader, baked, *tree, dependencies, messages);
}

// True means the sub-program should be skipped for this renderer. A null platform list or a
// renderer not in the switch gives false, so the sub-program is kept.
bool IsSubProgramForOtherRenderer(int renderer, const char* platforms, bool d3d11Level9)
{
    if (!platforms)
        return false;
    // Plain case-sensitive substrings; the trailing blanks keep "gles " from
    // matching "glesdesktop ".
    const char* token;
    switch (renderer)
    {
        case 0: token = "opengl"; break;
        case 1: token = "d3d9"; break;
        case 2:
            // Level 9 needs the '_9x' mark as well as the usual token: 'd3d11' alone is skipped
            // there, while 'd3d11_9x' satisfies both tests.
            if (d3d11Level9 && !std::strstr(platforms, "_9x"))
                return true;
            token = "d3d11";
            break;
        case 3: token = "ps3"; break;
        case 6: token = "xbox360"; break;
        case 8: token = "gles "; break;
        case 9: token = "flash"; break;
        case 10: token = "glesdesktop "; break;
        case 12: token = "psp2"; break;
        case 13: token = "ps4"; break;
        case 14: token = "xboxone"; break;
        default: return false;
    }
    return std::strstr(platforms, token) == nullptr;
}
