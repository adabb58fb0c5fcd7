/*
 * Starts the engine services that fonts need, stops them again, and builds fonts by hand in a
 * loader's order: create, Reset, fill the fields, then FinishLoading. SetUp writes a private font
 * folder and configuration before it starts the managers, the texture module and the device, so a
 * test can make fonts once it returns. Objects made here are listed in m_Made, which TearDown
 * empties and Destroy shortens.
 */
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

std::vector<char> ReadFontFile(const std::string& path)
{
    // Iterators over a file that failed to open equal the end iterator at once, which gives the
    // empty result without a check.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FontTest::SetUp()
{
    // fontconfig reads its configuration when the fonts first need it, after this.
    std::filesystem::create_directories(m_Folder / "fonts");
    for (const std::string& entry : InstalledFonts())
    {
        // "DejaVuSans.ttf=Other.ttf" is copied as Other.ttf. Without "=", find gives npos, so from
        // is the whole entry and the name is kept.
        const size_t equals = entry.find('=');
        const std::string from = entry.substr(0, equals);
        const std::string to = equals == std::string::npos ? from : entry.substr(equals + 1);
        // Throws when the source is missing or the target already exists, so an absent font
        // package or a repeated entry stops the test here.
        std::filesystem::copy_file(std::string(kDejaVuFolder) + from, m_Folder / ("fonts/" + to));
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // variable below names it.
    std::ofstream(m_Folder / "fonts.conf") << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                              "<fontconfig>\n  <dir>"
                                           << m_Folder / "fonts" << "</dir>\n  <cachedir>" << m_Folder / "cache"
                                           << "</cachedir>\n</fontconfig>\n";
    // The 1 overwrites a value already set, such as one left by an earlier test in the same
    // process.
    setenv("FONTCONFIG_FILE", (m_Folder / "fonts.conf").c_str(), 1);

    StartSceneManagers();
    // The handlers the classes registered (a text's "OnDidAddComponent") take part in dispatch.
    MessageDispatchTable* table = GetMessageDispatchTablePtr();
    if (!table || !table->IsSupportMatrixBuilt())
        BuildMessageDispatchSupport();
    CreateTextureModule();
    // The capabilities are shared and changed through the returned reference, so the copy must be
    // taken before the limit is set.
    m_SavedCaps = GetGraphicsCaps();
    GetGraphicsCaps().maxTextureSize = 4096;
    SetGfxDevice(&m_Device);
    StartLogCapture();
}

void FontTest::TearDown()
{
    // Reverse order destroys a dynamic font before the texture it was given, and both while the
    // device and texture module still exist.
    for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
        DestroyOneObject(*it);
    m_Made.clear();
    SetGfxDevice(nullptr);
    DestroyTextureModule();
    GetGraphicsCaps() = m_SavedCaps;
}

void FontTest::Destroy(Object* object)
{
    // Taken off the list first, or TearDown would destroy the object a second time.
    m_Made.erase(std::remove(m_Made.begin(), m_Made.end(), object), m_Made.end());
    DestroyOneObject(object);
}

Font* FontTest::MakeDynamicFont(const std::string& path, int fontSize, const std::vector<std::string>& names)
{
    Texture2D* texture =
        static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    m_Made.push_back(texture);
    Font* font = static_cast<Font*>(Object::CreateByClassID(ClassID(Font), 0, kMemBaseObject, kCreateObjectDefault));
    font->Reset();
    m_Made.push_back(font);
    font->SetConvertCase(kDynamicFont);
    font->SetFontSize(fontSize);
    font->SetTexture(texture);
    if (!path.empty())
    {
        const std::vector<char> data = ReadFontFile(path);
        // An unreadable file leaves the data empty, just as an empty path does, and raises no
        // error here.
        font->GetFontData().assign(data.data(), data.data() + data.size());
    }
    for (const std::string& name : names)
        font->GetFontNamesForWriting().push_back(name.c_str());
    // Comes last so that it works on the finished fields; the size, texture, data and names must
    // all be set by now.
    font->FinishLoading(kDidLoadFromDisk);
    return font;
}

Font* FontTest::MakeStaticFont(const Font::CharacterInfos& records, int convertCase, int asciiStart)
{
    Font* font = static_cast<Font*>(Object::CreateByClassID(ClassID(Font), 0, kMemBaseObject, kCreateObjectDefault));
    font->Reset();
    m_Made.push_back(font);
    font->SetConvertCase(convertCase);
    font->SetAsciiStartOffset(asciiStart);
    font->GetCharacterInfosForWriting() = records;
    font->FinishLoading(kDidLoadFromDisk);
    return font;
}

Font* FontTest::MakePrintableAsciiFont()
{
    Font::CharacterInfos records;
    // Codes 32 to 126, which makes 95 records; 127 is a control character and stays out.
    for (int c = 32; c < 127; ++c)
    {
        CharacterInfo info;
        info.index = c;
        info.width = 8.0f;
        // The height is negative: the box runs from y = 0 down to y = -10.
        info.vert = Rectf(0.0f, 0.0f, 8.0f, -10.0f);
        records.push_back(info);
    }
    Font* font = MakeStaticFont(records);
    font->SetFontSize(16);
    font->SetLineSpacing(16.0f);
    return font;
}
