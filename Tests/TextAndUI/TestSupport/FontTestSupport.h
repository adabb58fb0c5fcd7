#pragma once
// Fonts in tests: the engine started as far as fonts need, fontconfig pointed
// at a folder of copies of fonts-dejavu's files (nothing else is installed
// for the test), a device that counts glyph uploads, and dynamic fonts made
// from font files as the player loads them.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// fonts-dejavu-core and fonts-dejavu-extra install here.
constexpr const char* kDejaVuFolder = "/usr/share/fonts/truetype/dejavu/";

// Counts the sub-image uploads (glyphs and texture clears) that reach the device.
class GlyphUploadCounter : public GfxDeviceNull
{
public:
    void UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override
    {
        ++uploads;
        GfxDeviceNull::UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format,
                                              colorSpace);
    }
    int uploads = 0;
};

// A shader that draws its texture times the vertex colour, as the GUI's
// built-in ones do; named anew for every call ("Test/<prefix><n>"), since the
// shader system keeps what it compiled by name.
inline std::string UniqueTexturedShaderText(const std::string& prefix)
{
    static int count = 0;
    return "Shader \"Test/" + prefix + std::to_string(++count) +
           "\" { Properties { _MainTex (\"Texture\", 2D) = \"white\" { } } "
           "SubShader { Pass { SetTexture [_MainTex] { Combine texture * primary } } } }";
}

// Reads a whole file; empty when it cannot.
std::vector<char> ReadFontFile(const std::string& path);

class FontTest : public ::testing::Test
{
protected:
    // Font files copied from fonts-dejavu into the folder fontconfig sees (the
    // one file name may be given a new name, "from=to").
    virtual std::vector<std::string> InstalledFonts() { return {"DejaVuSans.ttf"}; }

    void SetUp() override;
    void TearDown() override;

    // A dynamic font of the file's bytes (empty path: no data) at the size, with a texture of its own.
    Font* MakeDynamicFont(const std::string& path, int fontSize, const std::vector<std::string>& names = {});
    // A static font with the records, finished as a loaded one is.
    Font* MakeStaticFont(const Font::CharacterInfos& records, int convertCase = 0, int asciiStart = 0);
    // A static font of printable ASCII, every glyph 8 wide and 10 high, at size 16 with lines 16 apart.
    Font* MakePrintableAsciiFont();
    void Destroy(Object* object);

    TempFolder m_Folder{"fonts"};
    GlyphUploadCounter m_Device;
    DeviceCapabilities m_SavedCaps;
    std::vector<Object*> m_Made;
};
