/*
 * Sets up the graphics device for one shader pass and works out which mesh channels the passes
 * read. ApplyPass branches on the pass's kind: a normal pass pushes fog, programs, fixed-function
 * values and cached render states to the device and returns the vertex binding to draw with, while
 * a grab pass copies the current target into a temporary texture and publishes it as a global
 * property. GetChannels completes the binding that ApplyPass may hand out, so it has to run before
 * the draw. Grab textures stay in process-wide variables from a camera's first grab until
 * ReleaseGrabTextures.
 */
#include "Runtime/Shaders/ShaderPassApply.h"
#include "Runtime/Shaders/QuadDrawing.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GraphicsHelper.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Shaders/FixedFunctionState.h"
#include "Runtime/Shaders/PassProgram.h"
#include "Runtime/Shaders/PassRenderState.h"
#include "Runtime/Shaders/ProgramParameterValues.h"
#include "Runtime/Shaders/PropertyLookup.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/Texture.h"

#include <cmath>
#include <utility>
#include <vector>

GrabPassServices::~GrabPassServices() = default;

namespace
{
int s_DefaultFogMode = 0;
// While false, ApplyNormalPass skips the stencil call and the device keeps the stencil state it
// already has.
bool s_PassStencilAllowed = true;

// Per camera: the unnamed grab's texture, and one texture per grab name.
Texture* s_UnnamedGrabTexture = nullptr;
// Keyed by the name's index; an entry is added only after a search has failed, so an index appears
// at most once.
std::vector<std::pair<int, Texture*>> s_NamedGrabTextures;

// Vertex input slots of the fixed-function binding.
constexpr int kSlotVertex = 1;
constexpr int kSlotColor = 2;
constexpr int kSlotNormal = 3;
// Stands for all texture coordinate slots at once; GetChannels spreads it over the single slots or
// drops it, and it is unbound before drawing.
constexpr int kSlotAllTexCoords = 4;
// Texture stage i reads slot 5 + i, so stage 2 reads slot 7.
constexpr int kSlotTexCoord0 = 5;
// Mesh channels.
constexpr int kChannelVertex = 0;
constexpr int kChannelNormal = 1;
constexpr int kChannelColor = 2;
constexpr int kChannelTexCoord0 = 3;

// Binds the mesh channel that a texture's coordinate generation needs. Modes 1, 4 and 5 work from
// the normal, which has one slot of its own whatever the stage; any other mode but 2, including -1
// and the 3 that BindGrabTexture sets, feeds the first texture coordinates to the given slot.
void BindForTexGen(VertexChannelBinding& channels, int texGen, int slot)
{
    switch (texGen)
    {
        case 1:
        case 4:
        case 5: channels.Bind(kChannelNormal, kSlotNormal); break;
        case 2: break;  // object-space coordinates come from the position
        default: channels.Bind(kChannelTexCoord0, slot); break;
    }
}

// Returns the texture holding the grabbed screen, or null when no temporary texture can be had. A
// named grab copies the screen once per camera and later passes of that name share the result; an
// unnamed grab copies afresh each time, so it sees what was drawn since the last one.
Texture* GetGrabTexture(GrabPassServices& services, const GrabPassServices::Camera& camera, FastPropertyName name)
{
    int width = 0, height = 0;
    if (!services.GetActiveRenderTextureSize(&width, &height))
    {
        // Adding 0.5 before the cut to int rounds to the nearest pixel: 1279.6 gives 1280, not
        // 1279.
        width = int(camera.viewportWidth + 0.5f);
        height = int(camera.viewportHeight + 0.5f);
    }
    const int format = camera.hdr ? 9 : 7;
    Texture* texture = nullptr;
    if (name.IsValid())
    {
        for (const auto& [named, grabbed] : s_NamedGrabTextures)
            if (named == name.index)
                return grabbed;  // grabbed already for this camera
        texture = services.GetTemporaryTexture(width, height, 2, format);
        if (!texture)
            return nullptr;
        s_NamedGrabTextures.emplace_back(name.index, texture);
    }
    else
    {
        // Only one unnamed texture is held at a time. The variable is overwritten even when the
        // request fails, so the texture released here cannot be released again by
        // ReleaseGrabTextures.
        if (s_UnnamedGrabTexture)
            services.ReleaseTemporaryTexture(s_UnnamedGrabTexture);
        s_UnnamedGrabTexture = texture = services.GetTemporaryTexture(width, height, 2, format);
        if (!texture)
            return nullptr;
    }
    services.GrabIntoTexture(texture, camera.pixelRect[0], camera.pixelRect[1], camera.pixelRect[2],
                             camera.pixelRect[3]);
    return texture;
}

void BindGrabTexture(Texture& texture, FastPropertyName name, const GrabPassServices::Camera& camera)
{
    texture.SetFilterMode(1);
    TexEnv* binding = GetGlobalProperties().SetTexture(name, &texture);
    if (!binding)
        return;
    // Clip space to texture space, flipped as the device flips render-texture projections.
    const bool flipped = IsGfxDevice() && GetGfxDevice().GetInvertProjectionMatrix();
    Matrix4x4f clipToTexture;
    // Scale and offset together take -1..1 to 0..1: x = -1 gives 0 and x = 1 gives 1. For y the
    // sign decides the direction: clip y = 1 lands on 1 when flipped and on 0 when not.
    clipToTexture.SetScale(Vector3f(0.5f, flipped ? 0.5f : -0.5f, 0.5f));
    clipToTexture.Get(0, 3) = 0.5f;
    clipToTexture.Get(1, 3) = 0.5f;
    clipToTexture.Get(2, 3) = 0.5f;
    Matrix4x4f projection;
    for (int i = 0; i < 16; ++i)
        projection[i] = camera.projection[i];
    Matrix4x4f matrix;
    MultiplyMatrices4x4(&clipToTexture, &projection, &matrix);
    binding->SetMatrix(matrix);
    binding->SetTexGen(3);
}

// Without a camera or a texture this returns before touching the global property, which then keeps
// its earlier binding.
void ApplyGrabPass(const ShaderPass& pass)
{
    GrabPassServices& services = GrabPassServices::Get();
    GrabPassServices::Camera camera;
    if (!services.GetCurrentCamera(&camera))
        return;
    Texture* texture = GetGrabTexture(services, camera, pass.grabTextureName);
    if (!texture)
        return;
    // A shared named texture is bound again too, since the matrix comes from the camera passed in.
    const FastPropertyName name =
        pass.grabTextureName.IsValid() ? pass.grabTextureName : FastPropertyName("_GrabTexture");
    BindGrabTexture(*texture, name, camera);
}

// The variant of every stage for the active keywords; a broken combined
// program borrows the error shader's and demotes its shader.
void SelectVariants(ShaderPass& pass, Shader* shader, GpuSubProgram* variants[ShaderPass::kProgramStageCount])
{
    const uint64_t keywords = GetGlobalShaderKeywords().GetMask();
    for (int stage = 0; stage < ShaderPass::kProgramStageCount; ++stage)
        variants[stage] = pass.programs[stage] ? pass.programs[stage]->FindVariant(keywords) : nullptr;

    const GpuSubProgram* fragment = variants[kShaderFragment];
    if (variants[kShaderVertex] || !fragment || !fragment->gpuProgram ||
        fragment->gpuProgram->GetType() != kGpuProgramCombined)
        return;
    // The replacement comes from the first pass of the error shader's active sub-shader. Each step
    // is checked, because the error shader may be absent, have no valid active sub-shader or have
    // no passes.
    const RuntimeShader* errorRuntime = GetDefaultRuntimeShader();
    ShaderPass* errorPass = nullptr;
    if (errorRuntime && size_t(errorRuntime->activeSubShader) < errorRuntime->subShaders.size() &&
        !errorRuntime->subShaders[size_t(errorRuntime->activeSubShader)]->passes.empty())
        errorPass = errorRuntime->subShaders[size_t(errorRuntime->activeSubShader)]->passes[0];
    // All stages are replaced together, so no stage of the failed shader mixes with the error
    // shader's. Variant 0 is taken whatever the keywords; a stage the error pass lacks becomes
    // null.
    for (int stage = 0; stage < ShaderPass::kProgramStageCount; ++stage)
    {
        const PassProgram* program = errorPass ? errorPass->programs[stage] : nullptr;
        variants[stage] = program && !program->variants.empty() ? program->variants[0] : nullptr;
    }
    Shader::QueueForDemotion(shader);
}

// Programs are set before the fixed-function values, and the texture combiners come last because
// they depend on whether a fragment program ended up active. The result points into the chosen
// variant or the pass and is not the caller's to free.
const VertexChannelBinding* ApplyNormalPass(ShaderPass& pass, uint32_t stateKey, const PropertySheet* sheet,
                                            Shader* shader)
{
    GfxDevice& device = GetGfxDevice();
    const PassState& state = pass.state;

    // A pass value of -1 defers to the process-wide mode: with a default of 2 such a pass gets
    // mode 2, while a pass that says 0 turns fog off whatever the default.
    const int fogMode = state.fogMode == -1 ? s_DefaultFogMode : state.fogMode;
    if (fogMode != kFogDisabled)
        SetFixedFunctionFog(fogMode, state.fogStart, state.fogEnd, state.fogDensity, state.fogColor, sheet);
    else
        device.DisableFog();

    GpuSubProgram* variants[ShaderPass::kProgramStageCount];
    SelectVariants(pass, shader, variants);
    const SheetProgramValues values(sheet);
    SetShaders(device, variants, &values);

    device.SetFFLighting(state.lighting, state.separateSpecular, state.colorMaterial);
    if (state.lighting || pass.programs[kShaderVertex])
        SetFixedFunctionMaterial(state.matAmbient, state.matDiffuse, state.matSpecular, state.matEmission,
                                 state.shininess, sheet);
    ApplyFixedFunctionColor(device, state.color, sheet);

    // The caller's key does not cover these states, so the key is computed again from the pass's
    // own property list and this sheet. GetStatesForKey is called for its effect on the cache; the
    // search below then looks for that key.
    if (pass.stateDependsOnUndeclared)
    {
        stateKey = StateKeyHash(pass.stateProperties, sheet);
        pass.GetStatesForKey(stateKey, sheet);
    }
    const ShaderPass::StateCacheEntry* entry = nullptr;
    for (const ShaderPass::StateCacheEntry& cached : pass.stateCache)
        if (cached.key == stateKey)
        {
            entry = &cached;
            break;
        }
    // No entry has this key, so the states for key 0 are used; the call returns their index in the
    // cache.
    if (!entry)
        entry = &pass.stateCache[size_t(pass.GetStatesForKey(0, sheet))];
    ApplyBlendStateWithAlphaRef(device, entry->blend, state.alphaTestRef, sheet);
    device.SetDepthState(entry->depth);
    device.SetRasterState(entry->raster);
    // The reference may come from a property and is cut to a whole number: 2.9 becomes 2.
    if (s_PassStencilAllowed)
        device.SetStencilState(entry->stencil, int(state.stencilRef.Evaluate(sheet)));

    // Combiners describe fixed-function texturing, so they are set only when no fragment program
    // is active.
    if (!device.IsShaderActive(kShaderFragment))
        device.SetTextureCombiners(pass.textureCombiners,
                                   PassCombinerValues(pass.textureStages.data(), pass.textureStages.size(), sheet));
    // When SelectVariants has borrowed the error shader's programs, this is the binding of the
    // borrowed vertex variant, which matches the program now set.
    return variants[kShaderVertex] ? &variants[kShaderVertex]->channels : &pass.channels;
}
} // namespace

int GetDefaultFogMode()
{
    return s_DefaultFogMode;
}

void SetDefaultFogMode(int fogMode)
{
    s_DefaultFogMode = fogMode;
}

bool IsPassStencilAllowed()
{
    return s_PassStencilAllowed;
}

void SetPassStencilAllowed(bool allowed)
{
    s_PassStencilAllowed = allowed;
}

// Forgetting the names as well makes the next camera's first pass of each name grab again instead
// of reusing this camera's picture.
void ReleaseGrabTextures()
{
    GrabPassServices& services = GrabPassServices::Get();
    if (s_UnnamedGrabTexture)
        services.ReleaseTemporaryTexture(s_UnnamedGrabTexture);
    s_UnnamedGrabTexture = nullptr;
    for (const auto& named : s_NamedGrabTextures)
        services.ReleaseTemporaryTexture(named.second);
    s_NamedGrabTextures.clear();
}

// Only drops the pointers; textures still held at this point would not go back to the pool through
// ReleaseGrabTextures.
void ResetGrabTextures()
{
    s_UnnamedGrabTexture = nullptr;
    s_NamedGrabTextures.clear();
}

// Null means there is no binding to draw with: no device, a grab pass, or a pass kind that applies
// nothing. The shader is needed only to queue it for demotion.
const VertexChannelBinding* ShaderPass::ApplyPass(uint32_t stateKey, const PropertySheet* sheet, Shader* shader)
{
    if (!IsGfxDevice())
        return nullptr;
    switch (kind)
    {
        case kShaderPassNormal: return ApplyNormalPass(*this, stateKey, sheet, shader);
        case kShaderPassGrab: ApplyGrabPass(*this); return nullptr;
        case kShaderPassUse: return nullptr;
    }
    return nullptr;
}

// Completes the pass's binding and returns the mesh channels needed by it and by the programs. An
// empty binding is derived from the pass's state and textures; a declared one is only adjusted.
// Position is bound while deriving, so a later call finds the binding no longer empty and does not
// derive it again.
uint32_t ShaderPass::GetChannels(const PropertySheet* sheet)
{
    if (channels.GetTargetMask() == 0)
    {
        channels.Bind(kChannelVertex, kSlotVertex);
        if (state.lighting)
            channels.Bind(kChannelNormal, kSlotNormal);
        if (state.colorMaterial != 0)
            channels.Bind(kChannelColor, kSlotColor);
        for (size_t i = 0; i < textureStages.size(); ++i)
        {
            int dimension = -1, texGen = -1;
            LookupTexEnvProperties(sheet, textureStages[i].texture, &dimension, &texGen);
            BindForTexGen(channels, texGen, kSlotTexCoord0 + int(i));
        }
        // A fragment program running without a vertex program still needs coordinates for its
        // textures. The binding is shared by all variants, so the textures of each are gone
        // through; the position in the layout's list picks the slot.
        if (programs[kShaderFragment] && !programs[kShaderVertex])
            for (const ShaderVariantProgram* variant : programs[kShaderFragment]->variants)
            {
                const ProgramParameterLayout* layout = variant ? variant->parameters[0] : nullptr;
                if (!layout)
                    continue;
                const auto& textures = layout->GetTextureParams();
                for (size_t j = 0; j < textures.size(); ++j)
                {
                    int dimension = -1, texGen = -1;
                    LookupTexEnvProperties(sheet, textures[j].name, &dimension, &texGen);
                    BindForTexGen(channels, texGen, kSlotTexCoord0 + int(j));
                }
            }
    }
    else if (programs[kShaderVertex])
        channels.Unbind(kSlotAllTexCoords);
    else
    {
        // Spreads the declared source over the stages whose texture has generation mode 0: stage 1
        // gets it in slot 6. Without a sheet, or without an entry for the texture, a stage gets
        // nothing here.
        const int allSource = channels.GetSourceForSlot(kSlotAllTexCoords);
        if (allSource >= 0)
        {
            for (size_t i = 0; i < textureStages.size(); ++i)
            {
                const PropertySheet::TexEnvEntry* entry = sheet ? sheet->FindTexEnvEntry(textureStages[i].texture) : nullptr;
                if (entry && entry->texEnv && entry->texEnv->GetTexGen() == 0)
                    channels.Bind(allSource, kSlotTexCoord0 + int(i));
            }
            channels.Unbind(kSlotAllTexCoords);
        }
        // Position is needed for any draw, even if the declared binding left it out.
        channels.Bind(kChannelVertex, kSlotVertex);
    }
    // Runs after the last change so that the flag reflects the final binding.
    channels.UpdateDirectFlag();
    return programChannels | channels.GetSourceMask();
}

// Starts from 0 so that channels of an earlier sheet do not linger, then joins the needs of all
// passes. GetChannels also completes each pass's binding on the way.
void SubShader::ComputeChannelMask(const PropertySheet* sheet)
{
    channelMask = 0;
    for (ShaderPass* pass : passes)
        channelMask |= pass->GetChannels(sheet);
}

void SubShader::ReleaseProgramsAndCombiners()
{
    for (ShaderPass* pass : passes)
        pass->ReleaseProgramsAndCombiners();
}
