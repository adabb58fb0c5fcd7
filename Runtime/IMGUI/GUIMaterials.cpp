/*
 * Makes the GUI's three materials and the clip mask on demand and remembers them by instance ID.
 * The three material getters share GetMaterial, which first sees to the mask, then looks up the
 * slot's ID and creates a material only when that finds none. CleanupGUIMaterials destroys what is
 * still alive and zeroes the IDs, so the next getter starts afresh.
 */
#include "Runtime/IMGUI/GUIMaterials.h"

#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/TextAndUI/GUI/GUITextureDrawing.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstdint>

namespace
{
// Held by instance ID: the engine's clean-up destroys every object, and a later start makes them again.
struct GUIMaterialSlot
{
    const char* shader;
    InstanceID material = 0;
};
GUIMaterialSlot s_Blend{"Internal-GUITextureClip.shader"};
GUIMaterialSlot s_Text{"Internal-GUITextureClipText.shader"};
GUIMaterialSlot s_Blit{"Internal-GUITextureBlit.shader"};
InstanceID s_ClipTexture = 0;

// For the 16 x 16 mask, texel (15, 3) gets 0 and texel (14, 3) gets 255.
void FillClipMask(std::uint8_t* texel, int x, int y, int width, int height)
{
    *texel = (x == 0 || y == 0 || x == width - 1 || y == height - 1) ? 0 : 255;
}

Material* GetMaterial(GUIMaterialSlot& slot)
{
    // Runs even when the material already exists, so a mask that was destroyed meanwhile is made
    // and bound again.
    InitializeGUIClipTexture();
    if (Material* material = dynamic_object_cast<Material>(Object::IDToPointer(slot.material)))
        return material;
    Shader* shader =
        dynamic_object_cast<Shader>(BuiltinResourceServices::Get().GetResource(ClassID(Shader), slot.shader));
    Material* material = shader ? Material::CreateMaterial(shader, kHideAndDontSave) : nullptr;
    // With no shader the ID stays 0, so the next call tries again.
    slot.material = material ? material->GetInstanceID() : 0;
    return material;
}
} // namespace

Material* GetGUIBlendMaterial()
{
    return GetMaterial(s_Blend);
}

Material* GetGUITextMaterial()
{
    return GetMaterial(s_Text);
}

Material* GetGUIBlitMaterial()
{
    return GetMaterial(s_Blit);
}

Texture2D* InitializeGUIClipTexture()
{
    if (Texture2D* existing = dynamic_object_cast<Texture2D>(Object::IDToPointer(s_ClipTexture)))
        return existing;
    Texture2D* mask = CreateBuiltinTexture2D(16, 16, kTexFormatAlpha8, 0, FillClipMask, true);
    if (!mask)
        return nullptr;
    // Nearest filtering keeps the edge hard; blending would give values between 0 and 255 along
    // the border.
    mask->SetFilterMode(kTexFilterNearest);
    s_ClipTexture = mask->GetInstanceID();
    static const FastPropertyName clipTexture("_GUIClipTexture");
    GetGlobalProperties().SetTexture(clipTexture, mask);
    return mask;
}

void CleanupGUIMaterials()
{
    CleanupDefaultGUITextureMaterial();
    for (GUIMaterialSlot* slot : {&s_Blend, &s_Text, &s_Blit})
    {
        if (Object* material = Object::IDToPointer(slot->material))
            DestroyOneObject(material);
        slot->material = 0;
    }
    if (Object* mask = Object::IDToPointer(s_ClipTexture))
    {
        // The global property lets go of the mask before the mask is destroyed, so shaders are not
        // left with a dead texture.
        static const FastPropertyName clipTexture("_GUIClipTexture");
        GetGlobalProperties().SetTexture(clipTexture, nullptr);
        DestroyOneObject(mask);
    }
    s_ClipTexture = 0;
}
