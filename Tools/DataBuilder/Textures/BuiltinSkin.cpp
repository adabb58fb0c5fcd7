/*
 * Builds the player's default GUI skin as objects in a data file: one MonoBehaviour holding the
 * styles, the small images those styles draw with, and two engine script objects. The images are
 * computed texel by texel from a table. Styles and images meet only through object names: the
 * skin's fields are written first with "@name" references, and the images are added afterwards
 * under the same names. Objects get fixed path IDs, so the file's ID counter is moved before an
 * object is added and the ID is then set on the object too. The built-in font has to be in the
 * builder beforehand if the skin is to refer to it.
 */
#include "Tools/DataBuilder/Textures/TextureDescription.h"

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/DataBuilder/BuiltinResourceFiles.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Where the player's built-in resource table finds the skin, its images and its script.
constexpr SInt64 kSkinPathID = 11000;
// The images take consecutive IDs from here, one for each table row: 26 rows fill 11001 to 11026,
// well short of the dialog script at 11999. Inserting or reordering rows shifts the ID of each
// later image.
constexpr SInt64 kFirstImagePathID = 11001;
constexpr SInt64 kSkinScriptPathID = 12001;
constexpr SInt64 kDialogScriptPathID = 11999;
// These names serve twice: as the name an object is added or looked up under and, with "@" in
// front, as the reference to it in the skin's fields.
const char kSkinScriptObject[] = "builtin:GUISkin";
const char kSkinObject[] = "builtin:GameSkin/GameSkin.guiskin";
const char kBuiltinFontObject[] = "builtin:Arial.ttf";

using RGBA = std::array<std::uint8_t, 4>;

// One row of the image table: a flat fill inside a one-texel border, with two switches for the
// toggle's shape. ImageTexel turns it into colours and AddImage into a texture.
struct SkinImage
{
    // Becomes the texture's name and part of its object name. The styles below pass the same
    // string to State, so the spelling has to agree in both places, odd spellings included.
    const char* name;
    // The size of the whole texture. For a toggle this is 16 x 16, although the box inside covers
    // less.
    int width, height;
    // Bytes in the order red, green, blue, alpha; they are copied unchanged into an RGBA32
    // texture.
    RGBA fill, border;
    // A toggle's box fills only the top left 14 x 14 texels, the rest is
    // clear: nine-sliced with a left and top border of 14 the box keeps its
    // size and what lies right of it stays see-through.
    bool toggleBox;
    // A toggle that is on shows a light square in its box.
    bool mark;
};

// In path ID order from 11001: flat fills with a darker one-texel edge; the
// hover looks are lighter, the pressed ones darker and the "on" ones blue.
const SkinImage kImages[] = {
    {"box", 12, 12, {38, 38, 38, 200}, {16, 16, 16, 230}, false, false},
    {"button active", 12, 12, {64, 64, 64, 255}, {24, 24, 24, 255}, false, false},
    {"button hover", 12, 12, {124, 124, 124, 255}, {48, 48, 48, 255}, false, false},
    {"button on hover", 12, 12, {92, 126, 182, 255}, {36, 54, 90, 255}, false, false},
    {"button on", 12, 12, {70, 100, 150, 255}, {30, 45, 75, 255}, false, false},
    {"button", 12, 12, {96, 96, 96, 255}, {40, 40, 40, 255}, false, false},
    {"horizontal scrollbar thumb", 12, 12, {110, 110, 110, 255}, {50, 50, 50, 255}, false, false},
    {"horizontal scrollbar", 12, 12, {30, 30, 30, 255}, {20, 20, 20, 255}, false, false},
    {"horizontalslider", 12, 4, {60, 60, 60, 255}, {30, 30, 30, 255}, false, false},
    {"slider thumb active", 10, 12, {100, 100, 100, 255}, {50, 50, 50, 255}, false, false},
    {"slider thumb", 10, 12, {140, 140, 140, 255}, {50, 50, 50, 255}, false, false},
    {"slidert humb hover", 10, 12, {170, 170, 170, 255}, {60, 60, 60, 255}, false, false},
    {"toggle active", 16, 16, {64, 64, 64, 255}, {24, 24, 24, 255}, true, false},
    {"toggle hover", 16, 16, {124, 124, 124, 255}, {48, 48, 48, 255}, true, false},
    {"toggle on hover", 16, 16, {124, 124, 124, 255}, {48, 48, 48, 255}, true, true},
    {"toggle on", 16, 16, {96, 96, 96, 255}, {40, 40, 40, 255}, true, true},
    {"toggle on active", 16, 16, {64, 64, 64, 255}, {24, 24, 24, 255}, true, true},
    {"toggle", 16, 16, {96, 96, 96, 255}, {40, 40, 40, 255}, true, false},
    {"vertical scrollbar thumb", 12, 12, {110, 110, 110, 255}, {50, 50, 50, 255}, false, false},
    {"vertical scrollbar", 12, 12, {30, 30, 30, 255}, {20, 20, 20, 255}, false, false},
    {"verticalslider", 4, 12, {60, 60, 60, 255}, {30, 30, 30, 255}, false, false},
    {"window on", 16, 16, {54, 54, 54, 245}, {16, 16, 16, 255}, false, false},
    {"window", 16, 16, {44, 44, 44, 240}, {16, 16, 16, 255}, false, false},
    {"textfield", 12, 12, {28, 28, 28, 255}, {90, 90, 90, 255}, false, false},
    {"textfield on", 12, 12, {24, 24, 24, 255}, {140, 170, 220, 255}, false, false},
    {"textfield hover", 12, 12, {36, 36, 36, 255}, {120, 120, 120, 255}, false, false},
};

// Shared by the drawing and by the toggle style's border and padding, so that the slices keep
// matching the drawn box.
constexpr int kToggleBox = 14;

// The single place where an image's object name is formed; State and AddImage both go through it,
// which keeps references and objects in step.
std::string ImageObject(const char* name)
{
    return std::string("builtin:GameSkin/") + name + ".png";
}

// Gives the colour at x, y counted from the top left. The tests run from the outside in: clear
// area, border, mark, fill; an earlier one wins over a later one.
RGBA ImageTexel(const SkinImage& image, int x, int y)
{
    const int width = image.toggleBox ? kToggleBox : image.width;
    const int height = image.toggleBox ? kToggleBox : image.height;
    if (x >= width || y >= height)
        return {0, 0, 0, 0};
    if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
        return image.border;
    // Leaves four texels on each side of the box: with a box of 14 the mark covers 4 to 9 in both
    // directions, a 6 x 6 square.
    if (image.mark && x >= 4 && x < width - 4 && y >= 4 && y < height - 4)
        return {230, 230, 230, 255};
    return image.fill;
}

// Draws one table row into a temporary texture and adds it to the file under the given path ID.
// The result is true only if the builder took the texture.
bool AddImage(DataBuilder& builder, const std::string& file, const SkinImage& image, SInt64 pathID)
{
    Texture2D* texture =
        static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    if (!texture)
        return false;
    bool added = false;
    // The fourth argument is 0, so no mipmap flag is asked for and the loop below has just one
    // level to fill.
    if (texture->InitTexture(image.width, image.height, kTexFormatRGBA32, 0, 1))
    {
        std::uint8_t* pixels = texture->GetRawImageData();
        // Rows are stored bottom up; the images are drawn top down.
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
            {
                // Flips the rows: in a 16 texel high toggle, stored row 0 takes drawn row 15,
                // which is clear, and the box's top edge lands in stored row 15.
                const RGBA texel = ImageTexel(image, x, image.height - 1 - y);
                // Four bytes a texel without padding between rows: x = 3, y = 2 in a 12 wide image
                // starts at byte (2 * 12 + 3) * 4 = 108.
                std::copy(texel.begin(), texel.end(), pixels + (y * image.width + x) * 4);
            }
        // Clamping keeps filtering at an edge from blending in texels of the opposite edge.
        texture->SetWrapMode(kTexWrapClamp);
        texture->UpdateImageData();
        texture->SetName(image.name);
        // The counter is set before the add, since the object is created inside the call below;
        // its own ID is then written as well.
        if (BuilderFile* target = builder.FindFile(file))
            target->nextPathID = pathID;
        if (BuilderObject* object = builder.AddLiveObject(file, ImageObject(image.name), *texture))
        {
            object->pathID = pathID;
            added = true;
        }
    }
    // Reached whether or not the texture could be initialised or added, so the temporary object
    // does not outlive the call.
    DestroyOneObject(texture);
    return added;
}

json Colour(float r, float g, float b, float a = 1.0f)
{
    return {{"r", r}, {"g", g}, {"b", b}, {"a", a}};
}

// One look of a style: its text colour and, unless image is null, a reference to the background.
// With null the background key is left out altogether, as the label needs.
json State(const char* image, const json& textColour)
{
    json state = {{"m_TextColor", textColour}};
    if (image)
    {
        // Appended rather than "@" + name: g++ 12 at -O2 warns of an
        // overlapping copy inside that operator+ (-Wrestrict), which cannot happen.
        std::string reference(1, '@');
        reference += ImageObject(image);
        state["m_Background"] = reference;
    }
    return state;
}

// The order is left, right, top, bottom, not clockwise; border, margin and padding all use it.
json Offset(int left, int right, int top, int bottom)
{
    return {{"m_Left", left}, {"m_Right", right}, {"m_Top", top}, {"m_Bottom", bottom}};
}

// Text anchors and clipping as the styles store them.
constexpr int kUpperLeft = 0, kUpperCenter = 1, kMiddleCenter = 4;
constexpr int kOverflow = 0, kClip = 1;

// Builds the skin's serialized fields; the keys have to be the field names of the engine's script
// class. Only JSON is made here, so the images need not exist yet.
json SkinFields(bool withFont)
{
    const json light = Colour(0.9f, 0.9f, 0.9f);
    const json white = Colour(1.0f, 1.0f, 1.0f);
    json box = {{"m_Name", "box"},
                {"m_Normal", State("box", Colour(0.8f, 0.8f, 0.8f))},
                {"m_Border", Offset(6, 6, 6, 6)},
                {"m_Margin", Offset(4, 4, 4, 4)},
                {"m_Padding", Offset(4, 4, 4, 4)},
                {"m_Alignment", kUpperCenter}};
    // A pressed button looks the same on or off: both active states use "button active". The
    // toggle has a separate image for each.
    json button = {{"m_Name", "button"},
                   {"m_Normal", State("button", light)},
                   {"m_Hover", State("button hover", white)},
                   {"m_Active", State("button active", light)},
                   {"m_OnNormal", State("button on", light)},
                   {"m_OnHover", State("button on hover", white)},
                   {"m_OnActive", State("button active", light)},
                   {"m_Border", Offset(6, 6, 6, 6)},
                   {"m_Margin", Offset(4, 4, 4, 4)},
                   {"m_Padding", Offset(6, 6, 3, 3)},
                   {"m_Alignment", kMiddleCenter},
                   {"m_TextClipping", kClip}};
    // Border 14 + 1 of 16 texels leaves one clear column and row to stretch, so a wide toggle
    // grows only in its see-through part. The left padding of 14 + 4 = 18 starts the text four
    // units right of the box.
    json toggle = {{"m_Name", "toggle"},
                   {"m_Normal", State("toggle", light)},
                   {"m_Hover", State("toggle hover", white)},
                   {"m_Active", State("toggle active", light)},
                   {"m_OnNormal", State("toggle on", light)},
                   {"m_OnHover", State("toggle on hover", white)},
                   {"m_OnActive", State("toggle on active", light)},
                   {"m_Border", Offset(kToggleBox, 1, kToggleBox, 1)},
                   {"m_Margin", Offset(4, 4, 4, 4)},
                   {"m_Padding", Offset(kToggleBox + 4, 0, 0, 0)},
                   {"m_Alignment", kUpperLeft},
                   {"m_TextClipping", kClip}};
    json label = {{"m_Name", "label"},
                  {"m_Normal", State(nullptr, light)},
                  {"m_Padding", Offset(0, 0, 3, 3)},
                  {"m_Margin", Offset(4, 4, 4, 4)},
                  {"m_WordWrap", true},
                  {"m_TextClipping", kOverflow}};
    json textField = {{"m_Name", "textfield"},
                      {"m_Normal", State("textfield", Colour(0.8f, 0.8f, 0.8f))},
                      {"m_Hover", State("textfield hover", light)},
                      {"m_Focused", State("textfield on", white)},
                      {"m_OnNormal", State("textfield on", white)},
                      {"m_Border", Offset(3, 3, 3, 3)},
                      {"m_Margin", Offset(4, 4, 4, 4)},
                      {"m_Padding", Offset(3, 3, 3, 3)},
                      {"m_Alignment", kUpperLeft},
                      {"m_TextClipping", kClip}};
    // A copy of the finished text field, so later changes to that style reach the text area too;
    // only the name and the word wrap differ.
    json textArea = textField;
    textArea["m_Name"] = "textarea";
    textArea["m_WordWrap"] = true;
    json window = {{"m_Name", "window"},
                   {"m_Normal", State("window", white)},
                   {"m_OnNormal", State("window on", white)},
                   {"m_Border", Offset(8, 8, 18, 8)},
                   {"m_Padding", Offset(8, 8, 20, 8)},
                   {"m_Alignment", kUpperCenter},
                   {"m_ContentOffset", {{"x", 0.0f}, {"y", -18.0f}}},
                   {"m_TextClipping", kClip}};
    // Makes the slider and scrollbar styles, with the same border on all four sides. Twice the
    // border has to fit the image's smaller side: the slider track is 4 texels thick, so a border
    // of 1 leaves 2 to stretch.
    auto bar = [&](const char* name, const char* normal, const char* hover, const char* active, int border) {
        json style = {{"m_Name", name},
                      {"m_Normal", State(normal, light)},
                      {"m_Border", Offset(border, border, border, border)},
                      {"m_TextClipping", kClip}};
        // Null means that the style has no such look, and its key is omitted.
        if (hover)
            style["m_Hover"] = State(hover, light);
        if (active)
            style["m_Active"] = State(active, light);
        return style;
    };
    // Horizontal and vertical slider thumbs share their images; the tracks and the scrollbar parts
    // have one for each direction.
    json custom = json::array({
        bar("horizontalslider", "horizontalslider", nullptr, nullptr, 1),
        bar("horizontalsliderthumb", "slider thumb", "slidert humb hover", "slider thumb active", 2),
        bar("verticalslider", "verticalslider", nullptr, nullptr, 1),
        bar("verticalsliderthumb", "slider thumb", "slidert humb hover", "slider thumb active", 2),
        bar("horizontalscrollbar", "horizontal scrollbar", nullptr, nullptr, 2),
        bar("horizontalscrollbarthumb", "horizontal scrollbar thumb", nullptr, nullptr, 3),
        bar("verticalscrollbar", "vertical scrollbar", nullptr, nullptr, 2),
        bar("verticalscrollbarthumb", "vertical scrollbar thumb", nullptr, nullptr, 3),
    });
    json fields = {{"m_box", box},       {"m_button", button},       {"m_toggle", toggle},
                   {"m_label", label},   {"m_textField", textField}, {"m_textArea", textArea},
                   {"m_window", window}, {"m_CustomStyles", custom},
                   {"m_Settings",
                    {{"m_DoubleClickSelectsWord", true},
                     {"m_TripleClickSelectsLine", true},
                     {"m_CursorColor", white},
                     {"m_CursorFlashSpeed", -1.0f},
                     {"m_SelectionColor", Colour(0.24f, 0.48f, 0.9f)}}}};
    // Without the font in the builder the key is left out, so that no reference names a missing
    // object.
    if (withFont)
        fields["m_Font"] = std::string("@") + kBuiltinFontObject;
    return fields;
}

// The permission dialog the player shows over the game's GUI: a class of the
// engine's assembly, without fields.
void AddDialogScript(DataBuilder& builder, const std::string& file)
{
    // The file has to exist: AddBuiltinSkin checks that before either of its calls, and the lookup
    // is not tested again here.
    builder.FindFile(file)->nextPathID = kDialogScriptPathID;
    if (BuilderObject* script =
            builder.AddEngineScript(file, kUserAuthorizationDialogScript, "UserAuthorizationDialog", "ZarvoEngine"))
        script->pathID = kDialogScriptPathID;
}
} // namespace

void AddBuiltinSkin(DataBuilder& builder, const std::string& file)
{
    if (!builder.FindFile(file))
        return;
    // The skin's styles are the fields of the engine's script class: without
    // the scripting runtime to describe them there is no skin.
    if (!GetDataFolderHooks().describeScriptFields)
    {
        AddDialogScript(builder, file);
        return;
    }
    builder.FindFile(file)->nextPathID = kSkinPathID;
    // The font is looked up at this moment; adding it to the builder after this call leaves the
    // skin without it.
    json fields = SkinFields(builder.FindObject(kBuiltinFontObject) != nullptr);
    fields["m_Name"] = "GameSkin";
    fields["m_Enabled"] = 1;
    fields["m_Script"] = std::string("@") + kSkinScriptObject;
    BuilderObject* skin = builder.AddObject(file, kSkinObject, "MonoBehaviour", fields);
    if (!skin)
        return;
    skin->pathID = kSkinPathID;
    SInt64 pathID = kFirstImagePathID;
    // The ID advances even if an image could not be added, so the images after it keep their
    // places.
    for (const SkinImage& image : kImages)
        AddImage(builder, file, image, pathID++);
    AddDialogScript(builder, file);
    // Set anew because the dialog script has just moved the counter to 11999.
    builder.FindFile(file)->nextPathID = kSkinScriptPathID;
    if (BuilderObject* script = builder.AddEngineScript(file, kSkinScriptObject, "GUISkin", "ZarvoEngine"))
        script->pathID = kSkinScriptPathID;
}
} // namespace databuilder
