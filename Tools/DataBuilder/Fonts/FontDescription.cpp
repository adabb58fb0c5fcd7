/*
 * Turns a font file into the linked objects a dynamic font needs: a material, a Font holding the
 * file's bytes, and a small glyph texture. A description is checked first, resolved to a path
 * (given, or looked up through fontconfig), read whole and handed to AddFontObjects, which
 * measures the face with FreeType and adds the objects to the builder's file. The built-in font
 * takes the same route with fixed path IDs and brings the shader along. Objects refer to each
 * other by "@name" strings, so one can be added before its target. InstallFontDescriptions plugs
 * both entry points into the data folder hooks.
 */
#include "Tools/DataBuilder/Fonts/FontDescription.h"

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GLESShaderTranslation.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace databuilder
{
namespace
{
using json = nlohmann::json;

// The built-in table's IDs of "Arial.ttf" (material, shader, font, texture).
constexpr SInt64 kBuiltinFontMaterialPathID = 10100;
constexpr SInt64 kBuiltinFontShaderPathID = 10101;
constexpr SInt64 kBuiltinFontPathID = 10102;
constexpr SInt64 kBuiltinFontTexturePathID = 10103;
// "Font.mat": the font shader without a texture, which a GUIText's script material starts from.
constexpr SInt64 kBuiltinFontMaterialAssetPathID = 10104;
// fonts-dejavu-core's sans-serif face stands in for the built-in font.
const char* const kBuiltinFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Used when a description gives no "size", and for the built-in font.
constexpr int kDefaultFontSize = 16;
// Materials of described fonts refer to the shader by this name too, although only AddBuiltinFont
// adds the shader object itself.
const char* const kBuiltinFontShaderObject = "builtin:Font.shader";

// Text: each glyph's coverage (the texture's alpha) times the vertex colour, blended over the scene.
const char* const kFontShaderText =
    "Shader \"GUI/Text Shader\" {\n"
    "  Properties { _MainTex (\"Font Texture\", 2D) = \"white\" { } }\n"
    "  SubShader {\n"
    "    Tags { \"Queue\" = \"Transparent\" \"IgnoreProjector\" = \"True\" \"RenderType\" = \"Transparent\" }\n"
    "    Pass {\n"
    "      Lighting Off Cull Off ZWrite Off Fog { Mode Off }\n"
    "      Blend SrcAlpha OneMinusSrcAlpha\n"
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
    "void main() { gl_FragColor = vec4(color.rgb, color.a * texture2D(_MainTex, uv).a); }\n"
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
    "      Lighting Off Cull Off ZWrite Off Fog { Mode Off }\n"
    "      Blend SrcAlpha OneMinusSrcAlpha\n"
    "      BindChannels { Bind \"Vertex\", vertex Bind \"Color\", color Bind \"TexCoord\", texcoord }\n"
    "      SetTexture [_MainTex] { Combine primary, texture alpha * primary }\n"
    "    }\n"
    "  }\n"
    "  Fallback Off\n"
    "}\n";

// Returns false so that a bool function can return it directly; functions that return a pointer
// write "return Fail(...), nullptr". A null error drops the text.
bool Fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// Filled by MeasureFace; the two lengths are in pixels at the measured size.
struct FaceMetrics
{
    std::string family;
    float ascent = 0.0f;
    float lineSpacing = 0.0f;
};

// The family and the ascent and line spacing in pixels at size, as the player's FreeType measures them.
bool MeasureFace(const std::vector<char>& data, int size, FaceMetrics& metrics, std::string* error)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return Fail(error, "FreeType could not be started");
    FT_Face face = nullptr;
    // FreeType reads from the caller's buffer without copying it, so data has to stay alive until
    // FT_Done_Face below.
    bool ok = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.data()), FT_Long(data.size()), 0,
                                 &face) == 0;
    // The size is in 1/64 points, and at 72 dpi a point is a pixel: size 16 gives 1024, which is
    // 16 pixels. The width of 0 means the same as the height. A failure here and a failure to open
    // the face share one message.
    if (ok && FT_Set_Char_Size(face, 0, FT_F26Dot6(size) * 64, 72, 72) == 0)
    {
        metrics.family = face->family_name ? face->family_name : "";
        // FreeType gives these in 1/64 pixels as well: an ascender of 960 is 15 pixels.
        metrics.ascent = float(face->size->metrics.ascender) / 64.0f;
        metrics.lineSpacing = float(face->size->metrics.height) / 64.0f;
    }
    else
        ok = Fail(error, "the font file cannot be read as a font");
    // The face can exist even when setting its size failed, so it is released on both paths, and
    // before the library that owns it.
    if (face)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

bool ReadFile(const std::string& path, std::vector<char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // In one read: a font is hundreds of kilobytes, and a character at a time
    // through the stream is what a data folder with built-in resources spent
    // most of its font's time on.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // An empty file gives 0 and a failed tellg gives -1; both are refused before the resize, where
    // -1 would become a huge size.
    if (size <= 0)
        return false;
    bytes.resize(size_t(size));
    in.seekg(0, std::ios::beg);
    // A read that comes up short sets the stream's fail bit, so a partly read font counts as a
    // failure.
    return bool(in.read(bytes.data(), size));
}

// Places the object at the path ID (0: where the file puts it).
BuilderObject* At(BuilderObject* object, SInt64 pathID)
{
    // A null object passes straight through, so callers can wrap the builder's call and test the
    // result once.
    if (object && pathID)
        object->pathID = pathID;
    return object;
}

// The font's material, font and texture, the font getting the name and the
// others "<name>:material" and "<name>:texture", in that order at the path IDs
// given (0: the file's next); with a shader text, the shader too, right after
// the material under the shader object's name.
BuilderObject* AddFontObjects(DataBuilder& builder, const std::string& file, const std::string& name,
                              const std::string& fontName, const std::vector<char>& data, int size, int renderingMode,
                              const SInt64 pathIDs[4], const std::string& shaderObject, const char* shaderText,
                              std::string* error)
{
    FaceMetrics metrics;
    // Measuring and the file look-up come before the first AddObject, so an unreadable font or an
    // unknown file name adds no objects.
    if (!MeasureFace(data, size, metrics, error))
        return nullptr;
    BuilderFile* target = builder.FindFile(file);
    if (!target)
        return Fail(error, "no file '" + file + "'"), nullptr;

    const std::string textureName = name + ":texture";
    const std::string materialName = name + ":material";
    // m_TexEnvs is a list of pairs, here the single pair of the property name "_MainTex" and its
    // texture. That texture is added last, which works because the link is a name and not a
    // pointer.
    json material = {{"m_Name", fontName},
                     {"m_Shader", "@" + shaderObject},
                     {"m_SavedProperties", {{"m_TexEnvs", json::array({json::array({{{"name", "_MainTex"}},
                                                                                       {{"m_Texture", "@" + textureName}}})})}}}};
    if (!At(builder.AddObject(file, materialName, "Material", material), pathIDs[0]))
        return Fail(error, builder.GetErrorText()), nullptr;
    // Described fonts pass no shader text and skip this step. AddGLESSubPrograms puts OpenGL ES
    // versions next to the desktop program, so one source text serves both.
    if (shaderText &&
        !At(builder.AddObject(file, shaderObject, "Shader",
                              {{"m_Name", "Font"}, {"m_Script", AddGLESSubPrograms(shaderText)}, {"m_ShaderIsBaked", true}}),
            pathIDs[1]))
        return Fail(error, builder.GetErrorText()), nullptr;

    // A temporary engine object: it is filled in, handed to AddLiveObject and destroyed straight
    // afterwards, before the result is tested, so the failure path releases it as well.
    Font* font = static_cast<Font*>(Object::CreateByClassID(ClassID(Font), 0, kMemBaseObject, kCreateObjectDefault));
    if (!font)
        return Fail(error, "the Font class has no code in this build"), nullptr;
    // Reset has to come before the setters, which then have the last word on the fields they
    // write.
    font->Reset();
    font->SetName(fontName.c_str());
    font->SetConvertCase(kDynamicFont);
    font->SetFontSize(size);
    font->SetAscent(metrics.ascent);
    font->SetLineSpacing(metrics.lineSpacing);
    font->SetFontRenderingMode(renderingMode);
    // The whole font file goes into the object, not a path to it.
    font->GetFontData().assign(data.data(), data.data() + data.size());
    // A face without a family name adds nothing, which keeps an empty string out of the list.
    if (!metrics.family.empty())
        font->GetFontNamesForWriting().push_back(metrics.family.c_str());
    BuilderObject* fontObject = At(builder.AddLiveObject(file, name, *font), pathIDs[2]);
    DestroyOneObject(font);
    // The material and the texture exist only as builder objects, so the live font has no pointers
    // to them; the links are written as "@name" fields afterwards.
    if (!fontObject || !builder.SetFields(*fontObject, json{{"m_DefaultMaterial", "@" + materialName},
                                                            {"m_Texture", "@" + textureName}}))
        return Fail(error, builder.GetErrorText()), nullptr;

    // The glyph texture starts as one empty texel: the font sizes it when it loads.
    Texture2D* texture =
        static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    if (!texture)
        return Fail(error, "the Texture2D class has no code in this build"), nullptr;
    texture->Reset();
    const bool made = texture->InitTexture(1, 1, kTexFormatAlpha8, 0, 1);
    if (made)
    {
        // A 1x1 Alpha8 image is a single byte, so this clears all of it.
        texture->GetRawImageData()[0] = 0;
        texture->SetName(fontName.c_str());
        texture->SetIsReadable(false);
    }
    // When InitTexture failed, the builder is not called; the texture is still destroyed on the
    // next line.
    BuilderObject* textureObject = made ? At(builder.AddLiveObject(file, textureName, *texture), pathIDs[3]) : nullptr;
    DestroyOneObject(texture);
    // The builder has an error text to give only if it was called; otherwise the message names the
    // texture.
    if (!textureObject)
        return Fail(error, made ? builder.GetErrorText() : "the glyph texture cannot be made"), nullptr;
    // The font is what callers get back; the material and the texture are reached through its
    // fields.
    return fontObject;
}
} // namespace

std::string FindInstalledFontFile(const std::string& family, const std::string& style)
{
    // This configuration belongs to the call: it is passed to the fontconfig functions that take
    // one and destroyed at the end. Each call loads the configuration and the font list again.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return std::string();
    std::string path;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!style.empty())
        FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style.c_str()));
    // Fontconfig expects both substitutions on a pattern before FcFontMatch.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result))
    {
        // These strings belong to the match, so the path is copied before FcPatternDestroy.
        // FcFontMatch gives the nearest font even when the family is not installed, hence the
        // comparison with the name asked for. It is exact, letter case included, and looks at the
        // match's first family name; the style only steers the match.
        FcChar8* file = nullptr;
        FcChar8* matchedFamily = nullptr;
        // Only the family asked for: a substitute would make another font than described.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch &&
            family == reinterpret_cast<const char*>(matchedFamily))
            path = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return path;
}

BuilderObject* AddDescribedFont(DataBuilder& builder, const std::string& file, const std::string& name,
                                const json& font, const std::string& baseFolder, std::string* error)
{
    if (!font.is_object())
        return Fail(error, "\"font\" is an object"), nullptr;
    // Unknown keys are errors, so a misspelt "sise" is reported instead of quietly giving the
    // default size.
    for (const auto& [key, value] : font.items())
    {
        (void)value;
        if (key != "file" && key != "family" && key != "style" && key != "size" && key != "renderingMode")
            return Fail(error, "\"font\" has no key '" + key + "' (keys: file, family, style, size, renderingMode)"),
                   nullptr;
    }
    // The two are equal when both keys are present or both are missing, so one test refuses either
    // case.
    if (font.contains("file") == font.contains("family"))
        return Fail(error, "\"font\" names either a \"file\" or a \"family\""), nullptr;
    int size = kDefaultFontSize;
    if (font.contains("size"))
    {
        // The type is tested first because get throws on a value that is not a number; 16.0 is
        // refused as it is not an integer. The range is checked as 64 bits, before the value is
        // narrowed to int.
        if (!font["size"].is_number_integer() || font["size"].get<int64_t>() < 1 || font["size"].get<int64_t>() > 500)
            return Fail(error, "\"size\" is a whole number of pixels, 1 to 500"), nullptr;
        size = font["size"].get<int>();
    }
    int renderingMode = 0;
    if (font.contains("renderingMode"))
    {
        if (!font["renderingMode"].is_number_integer() || font["renderingMode"].get<int64_t>() < 0 ||
            font["renderingMode"].get<int64_t>() > 3)
            return Fail(error, "\"renderingMode\" is 0 to 3"), nullptr;
        renderingMode = font["renderingMode"].get<int>();
    }
    std::string path;
    if (font.contains("file"))
    {
        if (!font["file"].is_string())
            return Fail(error, "\"file\" is a path"), nullptr;
        // A relative path starts at baseFolder: "fonts/Title.ttf" with "/data" gives
        // "/data/fonts/Title.ttf".
        const std::filesystem::path given = font["file"].get<std::string>();
        path = given.is_absolute() ? given.string() : (std::filesystem::path(baseFolder) / given).string();
    }
    else
    {
        if (!font["family"].is_string() || (font.contains("style") && !font["style"].is_string()))
            return Fail(error, "\"family\" and \"style\" are names"), nullptr;
        // The type of "style" was checked above because value throws on a wrong type; a missing
        // style becomes an empty string, which leaves it out of the pattern.
        path = FindInstalledFontFile(font["family"].get<std::string>(), font.value("style", std::string()));
        if (path.empty())
            return Fail(error, "no installed font of the family " + font["family"].dump()), nullptr;
    }
    std::vector<char> data;
    if (!ReadFile(path, data))
        return Fail(error, "the font file '" + path + "' cannot be read"), nullptr;
    // Zeros let the file assign the IDs. The shader's slot is not read here, as no shader text is
    // passed.
    const SInt64 next[4] = {0, 0, 0, 0};
    // The Font's own name is the file name without its extension, "Title" for "fonts/Title.ttf",
    // while the builder object keeps the name from the description.
    return AddFontObjects(builder, file, name, std::filesystem::path(path).stem().string(), data, size, renderingMode,
                          next, kBuiltinFontShaderObject, nullptr, error);
}

const char* GetBuiltinFontFile()
{
    return kBuiltinFontFile;
}

void AddBuiltinFont(DataBuilder& builder, const std::string& file)
{
    std::vector<char> data;
    // Without the target file or the installed font, nothing is added and the caller gets no
    // message.
    if (!builder.FindFile(file) || !ReadFile(kBuiltinFontFile, data))
        return;
    // AddFontObjects reads these by position: material, shader, font, texture.
    const SInt64 ids[4] = {kBuiltinFontMaterialPathID, kBuiltinFontShaderPathID, kBuiltinFontPathID,
                           kBuiltinFontTexturePathID};
    std::string error;
    // "Font.mat" is added only after this succeeds, because it refers to the shader object added
    // here.
    if (AddFontObjects(builder, file, "builtin:Arial.ttf", "Arial", data, kDefaultFontSize, 0, ids,
                       kBuiltinFontShaderObject, kFontShaderText, &error))
        At(builder.AddObject(file, "builtin:Font.mat", "Material",
                             {{"m_Name", "Font"}, {"m_Shader", std::string("@") + kBuiltinFontShaderObject}}),
           kBuiltinFontMaterialAssetPathID);
}

void InstallFontDescriptions()
{
    // The current hooks are fetched, two are replaced and the whole set is put back; starting from
    // an empty set would drop the others.
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeFont = AddDescribedFont;
    hooks.addBuiltinFonts = AddBuiltinFont;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
