// A stored ProceduralMaterial record, or with bit 2 of the first byte a
// ProceduralTexture. The first byte's bits 0-1 pick the reader (native,
// swapped or the code's own type tree); the rest is the record. A texture is
// finished (placeholder or baked pixels), uploaded again, asked for its
// pixels at a few block sizes, unloaded and destroyed.
// The material's inputs are then asked, set by name with values from the
// record's bytes (clamped, enumerations chosen), cached and cleared; the
// engine's image requests are answered for each input; it is cloned for a
// renderer; its preset is written and applied again.

#include "Platform/Substance/SubstanceEngine.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Shader.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const StoredRecordReader readers[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    if (selector & 0x4)
    {
        auto* texture = NewResetObject<ProceduralTexture>();
        ReadStoredRecord(*texture, readers[selector & 3], data + 1, size - 1);
        texture->FinishLoading(kDidLoadFromDisk);
        texture->UploadToGfxDevice();
        std::vector<ColorRGBA32> colors(16 * 16);
        for (int side : {1, 4, 16})
            texture->GetPixels32(0, 0, side, side, colors.data());
        texture->UnloadFromGfxDevice(false);
        DestroyOneObject(texture);
        return 0;
    }
    auto* material = NewResetObject<ProceduralMaterial>();
    ReadStoredRecord(*material, readers[selector & 3], data + 1, size - 1);
    std::vector<std::string> names;
    for (const SubstanceInput& input : material->GetInputs())
        names.push_back(input.name);
    size_t at = 0;
    const auto next = [&] {
        float value = 0.0f;
        if (size > 4)
        {
            std::memcpy(&value, data + (at % (size - 4)), 4);
            at += 4;
        }
        return value;
    };
    for (const std::string& name : names)
    {
        float vector[4];
        material->GetInputVector(name, vector);
        material->GetInputBool(name);
        const int choice = material->GetInputEnum(name);
        const float value[4] = {next(), next(), next(), next()};
        material->SetInputValue(name, value);
        material->SetInputEnum(name, choice + 1);
        material->SetInputCached(name, true);
        if (!material->IsInputCached(name))
            std::abort();
    }
    // The engine's requests for image inputs, at small sizes in every format and some it lacks.
    material->ResolveImageInputs();
    static const uint8_t kFormats[] = {0, 8, 16, 24, 1, 9, 17, 12, 7};
    for (size_t i = 0; i < material->GetInputs().size(); ++i)
    {
        EngineTextureInput request{};
        request.requestedWidth = 1 + (at + i) % 16;
        request.requestedHeight = 1 + (at + 3 * i) % 16;
        request.pixelFormat = kFormats[(at + i) % sizeof kFormats];
        material->ApplyTextureInput(material->GetInputs()[i].internalIndex, request);
    }
    material->FreeTextureInputImages();
    material->ClearCache();
    material->SetCacheSize(int(selector >> 3));
    // A renderer's copy carries the inputs it read.
    if (ProceduralMaterial* copy = ProceduralMaterial::Clone(*material))
    {
        if (copy->GetInputs().size() != material->GetInputs().size())
            std::abort();
        copy->GetPreset();
        DestroyOneObject(copy);
    }
    if (!material->SetPreset(material->GetPreset()))
        std::abort();
    DestroyOneObject(material);
    return 0;
}
