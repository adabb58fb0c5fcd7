// Seeds: a static font with glyph and kerning records, and a dynamic font of
// fonts-dejavu-core's DejaVu Sans (whole, and cut after 4 KB and 64 KB of its
// data), written by the engine's own writer behind each selector byte the
// target reads.

#include "Runtime/TextAndUI/Fonts/Font.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    Font* font = NewResetObject<Font>();
    Font::CharacterInfos records(3);
    records[0].index = 'H';
    records[0].width = 9.0f;
    records[0].vert = Rectf(0.0f, 0.0f, 9.0f, -12.0f);
    records[1].index = 300;
    records[1].width = 4.0f;
    records[2].index = -1;
    font->GetCharacterInfosForWriting() = records;
    font->GetKerningValues().pairs = {{{'A', 'V'}, -2.0f}, {{'V', 'A'}, -2.0f}};
    font->SetConvertCase(1);
    font->SetFontSize(12);
    ok &= WriteStoredRecordSeeds(folder, "static", *font, 0);

    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::vector<char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    font->GetCharacterInfosForWriting().clear();
    font->SetConvertCase(kDynamicFont);
    font->SetFontSize(16);
    font->GetFontNamesForWriting() = {"DejaVu Sans"};
    for (size_t cut : {size_t(4096), size_t(65536), data.size()})
    {
        const size_t length = std::min(cut, data.size());
        font->GetFontData().assign(data.data(), data.data() + length);
        ok &= WriteStoredRecordSeeds(folder, "dynamic-" + std::to_string(length), *font, 0);
    }
    DestroyOneObject(font);
    return ok && !data.empty() ? 0 : 1;
}
