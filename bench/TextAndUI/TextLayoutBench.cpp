// Laying out 10,000 characters of words, spaces and line feeds, wrapped at
// 400 pixels, into a text generator's mesh, against a plain loop that writes
// the same quads and indices from the same glyph metrics with the same
// breaks. Both report characters per second; the ratio is printed.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/TextAndUI/Text/UTF16String.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
// At four vertices a character the text needs 40,000 vertices, the last at index 39,999, so the
// peer's 16-bit indices can hold them. From 16,385 characters on, 4 * i would pass 65,535 and
// wrap.
constexpr int kCharacters = 10000;
constexpr float kWrapWidth = 400.0f;

struct Glyph
{
    float advance;
    float x, y, width, height;  // the quad from the pen
    float u, v, uWidth, vHeight;
};

// Every printable ASCII character: advances 6 to 12, glyphs 12 high.
std::vector<Glyph> MakeMetrics()
{
    // The table is indexed by character code, and codes outside 32 to 126 stay zero. For 'a' (97),
    // 97 % 7 is 6, so the advance is 12 and the width 11, with u at 1/16 and v at 6/8. Heights are
    // negative in both the quad and the UVs, which the corner sums in the peer rely on.
    std::vector<Glyph> glyphs(128);
    for (int c = 32; c < 127; ++c)
        glyphs[size_t(c)] = Glyph{float(6 + c % 7), 0.0f, 0.0f, float(5 + c % 7), -12.0f,
                                  float(c % 16) / 16.0f, float(c / 16) / 8.0f, 1.0f / 16.0f, -1.0f / 8.0f};
    return glyphs;
}

Font* MakeFont(const std::vector<Glyph>& metrics)
{
    // Static, because the device set below stays in use after this function returns.
    static GfxDeviceNull device;
    StartSceneManagers();
    if (!IsGfxDevice())
        SetGfxDevice(&device);
    Font* font = static_cast<Font*>(Object::CreateByClassID(ClassID(Font), 0, kMemBaseObject, kCreateObjectDefault));
    font->Reset();
    Font::CharacterInfos records;
    for (int c = 32; c < 127; ++c)
    {
        const Glyph& g = metrics[size_t(c)];
        CharacterInfo info;
        info.index = c;
        info.width = g.advance;
        info.vert = Rectf(g.x, g.y, g.width, g.height);
        info.uv = Rectf(g.u, g.v, g.uWidth, g.vHeight);
        records.push_back(info);
    }
    font->GetCharacterInfosForWriting() = records;
    font->SetFontSize(16);
    // The peer adds the same 18 by hand at each break; change both together or the two layouts
    // part.
    font->SetLineSpacing(18.0f);
    font->FinishLoading(kDidLoadFromDisk);
    return font;
}

// Words of 2 to 9 letters, a line feed after every twelfth word.
std::string MakeText()
{
    std::string text;
    for (int word = 0; int(text.size()) < kCharacters; ++word)
    {
        const int length = 2 + word % 8;
        for (int i = 0; i < length; ++i)
            text.push_back(char('a' + (word * 7 + i * 3) % 26));
        text.push_back(word % 12 == 11 ? '\n' : ' ');
    }
    // The loop stops only after a whole word and its separator, so the text can overshoot. The cut
    // brings it to exactly kCharacters, the count both benchmarks index by and report.
    text.resize(kCharacters);
    return text;
}

const std::vector<Glyph>& Metrics()
{
    static const std::vector<Glyph> metrics = MakeMetrics();
    return metrics;
}

void BM_TextLayoutGenerator(benchmark::State& state)
{
    // The library may call this function several times while it settles on an iteration count; the
    // static font is made only on the first call.
    static Font* font = MakeFont(Metrics());
    const UTF16String text(MakeText().c_str());
    for (auto _ : state)
    {
        // Clearing inside the loop keeps a generator from the previous pass from being handed
        // back, so each pass lays the text out anew. The pointer from the previous pass must not
        // be used after this.
        ClearTextLayoutGenerators();
        TextLayoutGenerator* generator = GetTextLayoutGenerator(text, font, 0, 0, kWrapWidth, 4.0f, 1.0f, false, true,
                                                                ColorRGBA32(255, 255, 255, 255), 0, 0);
        benchmark::DoNotOptimize(generator->mesh->GetVertexCount());
    }
    ClearTextLayoutGenerators();
    state.SetItemsProcessed(state.iterations() * kCharacters);
}

struct PlainVertex
{
    float x, y, z;
    uint32_t color;
    float u, v;
};

// A quad and six indices per character from the metrics table, lines broken
// at the last space before the wrap width and at line feeds.
void BM_PlainGlyphLoop(benchmark::State& state)
{
    const std::string text = MakeText();
    const std::vector<Glyph>& metrics = Metrics();
    std::vector<PlainVertex> vertices;
    std::vector<uint16_t> indices;
    for (auto _ : state)
    {
        vertices.assign(4 * size_t(kCharacters) + 4, PlainVertex{});
        indices.clear();
        indices.reserve(6 * size_t(kCharacters));
        float penX = 0.0f, penY = 0.0f, wordStartX = 0.0f;
        int wordStart = 0;
        for (int i = 0; i < kCharacters; ++i)
        {
            const char c = text[size_t(i)];
            PlainVertex* quad = &vertices[4 * size_t(i)];
            if (c == '\n' || c == ' ')
            {
                // Spaces and line feeds get an empty quad at the pen and no indices. Character i
                // therefore keeps its vertices at 4 * i, which the word move and the index base
                // depend on.
                quad[0] = quad[1] = quad[2] = quad[3] = PlainVertex{penX, penY, 0.0f, 0, 0.0f, 0.0f};
                if (c == '\n')
                {
                    penX = 0.0f;
                    penY += 18.0f;
                }
                else
                    penX += metrics[32].advance;
                wordStart = i + 1;
                wordStartX = penX;
                continue;
            }
            const Glyph& g = metrics[size_t(uint8_t(c))];
            // A character that ends exactly at 400 still fits. With wordStartX 350, penX 395 and
            // an advance of 12, the end would be 407: the letters already written move left by 350
            // and down by 18, and penX becomes 45. A word is at most nine letters of advance 12,
            // or 108, so it fits once moved. The first word has no break before it and stays put.
            if (penX + g.advance > kWrapWidth && wordStart > 0)
            {
                // The word moves to the next line.
                for (int j = wordStart; j < i; ++j)
                    for (int v = 0; v < 4; ++v)
                    {
                        vertices[4 * size_t(j) + size_t(v)].x -= wordStartX;
                        vertices[4 * size_t(j) + size_t(v)].y += 18.0f;
                    }
                penX -= wordStartX;
                penY += 18.0f;
                wordStartX = 0.0f;
            }
            // Y grows downwards here: with height -12 the last two corners lie 12 below the pen.
            // 'a' at the origin spans x 0 to 11 and y 0 to 12, with v running from 0.625 at the
            // pen line to 0.75 below.
            quad[0] = PlainVertex{penX + g.x, penY - g.y, 0.0f, 0xFFFFFFFFu, g.u, g.v + g.vHeight};
            quad[1] = PlainVertex{penX + g.x + g.width, penY - g.y, 0.0f, 0xFFFFFFFFu, g.u + g.uWidth, g.v + g.vHeight};
            quad[2] = PlainVertex{penX + g.x + g.width, penY - g.y - g.height, 0.0f, 0xFFFFFFFFu, g.u + g.uWidth, g.v};
            quad[3] = PlainVertex{penX + g.x, penY - g.y - g.height, 0.0f, 0xFFFFFFFFu, g.u, g.v};
            const uint16_t b = uint16_t(4 * i);
            // Two triangles share corners 0 and 2 and wind the same way. Character 10 has base 40
            // and gives 41, 42, 40 and 42, 43, 40.
            const uint16_t quadIndices[6] = {uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3), b};
            indices.insert(indices.end(), quadIndices, quadIndices + 6);
            penX += g.advance;
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
    }
    state.SetItemsProcessed(state.iterations() * kCharacters);
}

BENCHMARK(BM_TextLayoutGenerator);
BENCHMARK(BM_PlainGlyphLoop);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_TextLayoutGenerator", "BM_PlainGlyphLoop", "the plain glyph loop"}});
}
