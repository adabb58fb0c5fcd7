// A stored font record. The first byte picks the reader (native or swapped
// byte order, the type-tree checked reader with the code's own tree, or the
// "3.5.0f5" layout); the rest is the record. The font is finished as a loaded
// one is (a dynamic one with a glyph texture of its own, on the null device),
// then every query runs and characters are requested at several sizes and
// styles, with and without rich-text changes.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/Text/TextFormatChange.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <vector>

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
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative350f5};
    Font* font = NewResetObject<Font>();
    ReadStoredRecord(*font, kReaders[data[0] & 3], data + 1, size - 1);
    Texture2D* texture = nullptr;
    if (font->IsDynamic())
    {
        texture = NewResetObject<Texture2D>();
        font->SetTexture(texture);
    }
    font->FinishLoading(kDidLoadFromDisk);

    const uint16_t text[] = {'H', 'g', ' ', 0x161, 0x4E2D, 0xD83D, 0xDE00, 31, 'a', 'A'};
    for (uint16_t code : text)
    {
        Rectf vert, uv;
        bool flipped = false;
        font->GetCharacterRenderInfo(code, 0, 0, vert, uv, flipped);
        font->GetCharacterWidth(code, 0, 0);
        font->HasCharacter(code, 0, 0);
        font->GetKerningForPair(code, 'a');
    }
    font->GetLineSpacing(12);
    font->GetFontSizeForLineSpacing(3.0f);
    font->RequestCharactersInTexture(text, 10, 0, 0);
    font->RequestCharactersInTexture(text, 10, 17, kStyleBoldAndItalic);
    std::vector<TextFormatChange> changes(2);
    changes[0].position = 2;
    changes[0].length = 3;
    changes[0].flags = kFormatSize | kFormatBold;
    changes[0].size = 40;
    changes[1].position = 7;
    changes[1].length = 1;
    font->RequestCharactersInTexture(text, 10, 0, 0, &changes);
    for (const CharacterInfo& info : font->GetCharacterInfos())
        font->GetCharacterWidth(uint32_t(info.index), info.size, uint32_t(info.style));

    DestroyOneObject(font);
    if (texture)
        DestroyOneObject(texture);
    return 0;
}
