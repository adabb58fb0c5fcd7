/*
 * Turns a JSON sprite description into a Sprite object of a data file by running the engine's own
 * sprite setup on temporary objects. The texture it names must already be in the builder: it is
 * encoded and read back into a scratch Texture2D, against which the rectangle is checked and from
 * which the sprite is initialised. The finished sprite is added to the file and its texture field
 * pointed at the described texture by name. A failure at any step gives null, with the reason in
 * error if the caller passed one.
 */
#include "Tools/DataBuilder/Textures/SpriteDescription.h"

#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <cmath>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Returns false so that checks can end in one statement; functions returning a pointer write
// "FailSprite(...), nullptr", which stores the message first and then yields null.
bool FailSprite(std::string* error, const std::string& message)
{
    if (error)
        *error = "sprite: " + message;
    return false;
}

// Destroys the builder's scratch objects however the description ends.
template <class T>
struct Scratch
{
    // Creation can fail and leave object null, so users test it before the first access.
    Scratch() : object(static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault))) {}
    ~Scratch()
    {
        if (object)
            DestroyOneObject(object);
    }
    // A copy would destroy the same object twice.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T* object;
};

// Reads an optional list of exactly count finite numbers. A missing key counts as success and
// leaves out untouched, so callers fill in their defaults beforehand.
bool GetFloats(const json& description, const char* key, float* out, size_t count, std::string* error)
{
    if (!description.contains(key))
        return true;
    const json& value = description[key];
    if (!value.is_array() || value.size() != count)
        return FailSprite(error, std::string("\"") + key + "\" is a list of " + std::to_string(count) + " numbers");
    for (size_t i = 0; i < count; ++i)
    {
        if (!value[i].is_number() || !std::isfinite(value[i].get<double>()))
            return FailSprite(error, std::string("\"") + key + "\" is a list of " + std::to_string(count) + " numbers");
        out[i] = value[i].get<float>();
    }
    return true;
}

// The texture as the player would load it, read back from what the builder holds for it.
bool ReadBackTexture(DataBuilder& builder, const json& reference, Texture2D& texture, std::string& textureName,
                     std::string* error)
{
    // At least two characters: the "@" and one of the name. A description without "texture"
    // arrives here as JSON null and gets the same message.
    if (!reference.is_string() || reference.get<std::string>().size() < 2 || reference.get<std::string>()[0] != '@')
        return FailSprite(error, "\"texture\" names a Texture2D of the description (\"@name\")");
    textureName = reference.get<std::string>().substr(1);
    const BuilderObject* object = builder.FindObject(textureName);
    if (object == nullptr)
        return FailSprite(error, "no object is named '" + textureName + "' (describe the texture before its sprites)");
    // The steps below need a type tree and a decoded value for the object, so one held as raw
    // bytes is turned away.
    if (object->classID != ClassID(Texture2D) || object->usesBytes || !object->fromClassCode)
        return FailSprite(error, "'" + textureName + "' is no Texture2D made by the builder");
    // Streamed pixels lie in the file's resource image, which is made only when the file is built.
    size_t index = 0;
    // The tree's children and the value's items run in parallel, so index has to advance with each
    // child, whatever its name.
    for (const TypeTree& child : object->typeTree.children)
    {
        if (child.m_Name == "image data" && index < object->value.items.size() &&
            object->value.items[index].symbol.kind == ValueSymbol::kResourceArray)
            return FailSprite(error, "the texture '" + textureName + "' keeps no pixels in the file (a \"streamed\" texture)");
        ++index;
    }
    // Going through the serialized form gives the sprite the pixels and size that the file will
    // hold, not those of a source image.
    const std::vector<UInt8> encoded = EncodeObject(object->typeTree, object->value, false);
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    bytes.assign(encoded.data(), encoded.data() + encoded.size());
    ReadObjectFromVector(&texture, bytes, kNoTransferInstructionFlags);
    if (texture.GetRawImageData() == nullptr || texture.GetDataWidth() <= 0 || texture.GetDataHeight() <= 0)
        return FailSprite(error, "the texture '" + textureName + "' has no pixels");
    return true;
}
} // namespace

BuilderObject* AddDescribedSprite(DataBuilder& builder, const std::string& file, const std::string& name,
                                  const json& sprite, std::string* error)
{
    if (!sprite.is_object())
        return FailSprite(error, "a sprite is described by a JSON object"), nullptr;
    // Unknown keys are refused, so a misspelt one gives an error instead of silently leaving a
    // default in force.
    const std::string unknown =
        UnknownKeyMessage(sprite, {"texture", "rect", "pivot", "pixelsPerUnit", "extrude", "meshType", "border"}, "a sprite");
    if (!unknown.empty())
        return FailSprite(error, unknown), nullptr;

    Scratch<Texture2D> texture;
    // Declared after the texture and therefore destroyed before it, so the sprite does not outlive
    // the texture it was initialised from.
    Scratch<Sprite> made;
    std::string textureName;
    if (!texture.object || !made.object ||
        !ReadBackTexture(builder, sprite.contains("texture") ? sprite["texture"] : json(), *texture.object,
                         textureName, error))
        return nullptr;

    const float width = float(texture.object->GetDataWidth()), height = float(texture.object->GetDataHeight());
    // Defaults: the whole texture, the pivot in the middle and no border.
    float rect[4] = {0, 0, width, height}, pivot[2] = {0.5f, 0.5f}, border[4] = {0, 0, 0, 0};
    if (!GetFloats(sprite, "rect", rect, 4, error) || !GetFloats(sprite, "pivot", pivot, 2, error) ||
        !GetFloats(sprite, "border", border, 4, error))
        return nullptr;
    // The rectangle may touch the edges: in a 64 wide texture x = 32 with width 32 passes, while x
    // = 33 ends at 65 and is refused.
    if (rect[0] < 0 || rect[1] < 0 || rect[2] <= 0 || rect[3] <= 0 || rect[0] + rect[2] > width ||
        rect[1] + rect[3] > height)
        return FailSprite(error, "\"rect\" [x, y, width, height] lies inside the " + std::to_string(int(width)) + " x " +
                               std::to_string(int(height)) + " texture '" + textureName + "'"),
               nullptr;
    double pixelsPerUnit = 100;
    if (sprite.contains("pixelsPerUnit"))
    {
        if (!sprite["pixelsPerUnit"].is_number() || !(sprite["pixelsPerUnit"].get<double>() > 0) ||
            !std::isfinite(sprite["pixelsPerUnit"].get<double>()))
            return FailSprite(error, "\"pixelsPerUnit\" is a number above 0"), nullptr;
        pixelsPerUnit = sprite["pixelsPerUnit"].get<double>();
    }
    // Without "meshType" the sprite gets the tight mesh, not the quad.
    int64_t extrude = 0, meshType = kSpriteMeshTight;
    if (sprite.contains("extrude") && !GetJsonInteger(sprite["extrude"], 0, 32, extrude))
        return FailSprite(error, "\"extrude\" is a whole number of pixels, 0 to 32"), nullptr;
    if (sprite.contains("meshType") && !GetJsonInteger(sprite["meshType"], 0, 1, meshType))
        return FailSprite(error, "\"meshType\" is 0 (the quad) or 1 (tight around the opaque pixels)"), nullptr;

    made.object->Reset();
    made.object->SetName(name.c_str());
    made.object->Initialize(*texture.object, Rectf(rect[0], rect[1], rect[2], rect[3]), Vector2f(pivot[0], pivot[1]),
                            float(pixelsPerUnit), unsigned(extrude), int(meshType),
                            Vector4f(border[0], border[1], border[2], border[3]));
    // Added only after Initialize, so that the builder receives the finished sprite.
    BuilderObject* object = builder.AddLiveObject(file, name, *made.object);
    // The scratch texture stands for the described one.
    if (object == nullptr || !builder.SetFields(*object, json{{"m_RD", {{"texture", "@" + textureName}}}}))
        return FailSprite(error, builder.GetErrorText()), nullptr;
    return object;
}

void InstallSpriteDescriptions()
{
    // Starts from the hooks in force and replaces one member, so those installed earlier stay;
    // setting a fresh structure would drop them.
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeSprite = AddDescribedSprite;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
