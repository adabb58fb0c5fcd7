// A dynamic font's glyphs on the real OpenGL device (headless llvmpipe): what
// the texture holds after a request, read back from the device.

#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/TextAndUI/Text/UTF16String.h"
#include "Tests/TextAndUI/TestSupport/FontTestSupport.h"

#include <memory>

// Renders two glyphs through a real OpenGL device and reads the texture back to prove that
// coverage lies inside the recorded rectangles and nowhere else. The test swaps the global device
// and capabilities, so everything made on that device has to be destroyed before the fixture's
// device returns.
TEST_F(FontTest, GlyphCoverageLandsInsideEachGlyphsRectangleOfTheTexture)
{
    // The capabilities are global, so they are copied before the device is created and put back
    // last.
    const GLCapabilities savedGLCaps = GetGLCaps();
    std::unique_ptr<GfxDevice> device(CreateGfxDeviceGL());
    ASSERT_NE(device, nullptr);
    GetGraphicsCaps().maxTextureSize = 4096;
    SetGfxDevice(device.get());

    Font* font = MakeDynamicFont(std::string(kDejaVuFolder) + "DejaVuSans.ttf", 16, {"DejaVu Sans"});
    UTF16String text("Hg");
    ASSERT_TRUE(font->RequestCharactersInTexture(text.text, text.length, 32, 0));
    Texture* texture = font->GetTexture();
    ASSERT_NE(texture, nullptr);
    device->SetTexture(kShaderFragment, 0, 0, texture->GetTextureID(), kTexDim2D, 0.0f);
    // The filler is not zero, so a texel that the read-back failed to overwrite outside the glyphs
    // counts as stray.
    std::vector<uint8_t> texels(256 * 256, 0xAB);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, texels.data());

    ASSERT_EQ(font->GetCharacterInfos().size(), 2u);
    std::vector<bool> inside(texels.size(), false);
    for (const CharacterInfo& glyph : font->GetCharacterInfos())
    {
        // uv y is the rectangle's far row, its height negative.
        const int x0 = int(std::lround(glyph.uv.x * 256.0f));
        const int x1 = int(std::lround((glyph.uv.x + glyph.uv.width) * 256.0f));
        const int y1 = int(std::lround(glyph.uv.y * 256.0f));
        const int y0 = int(std::lround((glyph.uv.y + glyph.uv.height) * 256.0f));
        ASSERT_LT(x0, x1);
        ASSERT_LT(y0, y1);
        int ink = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                inside[size_t(y) * 256 + size_t(x)] = true;
                ink += texels[size_t(y) * 256 + size_t(x)] > 128;
            }
        EXPECT_GT(ink, 20) << glyph.index;
    }
    int stray = 0;
    for (size_t i = 0; i < texels.size(); ++i)
        stray += !inside[i] && texels[i] != 0;
    EXPECT_EQ(stray, 0);

    // The objects go in reverse order of creation while their device is still current. Clearing
    // the list afterwards keeps the fixture from destroying them twice.
    for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
        DestroyOneObject(*it);
    m_Made.clear();
    SetGfxDevice(&m_Device);
    device.reset();
    GetGLCaps() = savedGLCaps;
}
