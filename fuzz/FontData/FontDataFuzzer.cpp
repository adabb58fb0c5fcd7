// Bytes as a dynamic font's data: the face is opened from them (or, when
// they are no font, the font falls back by its name), and characters are
// rendered and packed into its glyph texture on the null device, at sizes
// and styles that make synthetic bold and italic.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

// fontconfig keeps a few blocks of the system configuration it parsed
// reachable only from its own caches, which the leak checker cannot see.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    static GfxDeviceNull device;
    if (!IsGfxDevice())
        SetGfxDevice(&device);
    Texture2D* texture = NewResetObject<Texture2D>();
    Font* font = NewResetObject<Font>();
    font->SetConvertCase(kDynamicFont);
    font->SetFontSize(16);
    font->SetTexture(texture);
    font->GetFontData().assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    font->GetFontNamesForWriting() = {"Fuzzed"};
    font->FinishLoading(kDidLoadFromDisk);

    const uint16_t text[] = {'A', 'g', 'W', ' ', 0x2014, 0xE9, 0x4E2D, '0'};
    font->RequestCharactersInTexture(text, 8, 0, 0);
    font->RequestCharactersInTexture(text, 8, 48, kStyleBold);
    font->SetFontRenderingMode(2);
    font->RequestCharactersInTexture(text, 8, 9, kStyleItalic);

    DestroyOneObject(font);
    DestroyOneObject(texture);
    return 0;
}
