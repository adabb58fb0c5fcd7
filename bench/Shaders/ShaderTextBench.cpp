// Reading shader text: a 1 MB shader with many sub-programs through the
// scanner against counting its lines with memchr (no scanner can read the
// bytes faster), and through the whole parse against the scanner alone (what
// the grammar and the tree cost on top); and interning property names the
// engine already knows against a std::unordered_map lookup.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"
#include "Runtime/Shaders/ShaderText/ShaderTextGrammar.h"
#include "Runtime/Shaders/ShaderText/ShaderTextParser.h"
#include "Runtime/Shaders/ShaderText/ShaderTextScanner.h"
#include "Runtime/Shaders/ShaderText/TemporaryStringPool.h"
#include "Tests/Shaders/ShaderTextSamples.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
const std::string& ShaderText()
{
    // Built on the first call and kept, so the scanner, the parser and the memchr count read the
    // same bytes. Each benchmark calls this before its loop, which keeps the building out of the
    // timing.
    static const std::string text = MakeSampleShaderText(1024 * 1024);
    return text;
}

void BM_LexShaderText(benchmark::State& state)
{
    const std::string& text = ShaderText();
    int64_t tokens = 0;
    // One pool serves all iterations; only the scanner is set up and released within the loop, and
    // that is part of the measured time.
    CreateTemporaryStringPool();
    for (auto _ : state)
    {
        SetupShaderTextScanner(text.data(), text.size(), nullptr);
        int code;
        // A code of zero or below ends the pass over the text.
        while ((code = ShaderTextLex()) > 0)
        {
            ++tokens;
            // These three kinds of token carry a string in ShaderTextlval.strval. No grammar runs
            // here to take it over, so it is given back at once; otherwise the strings of one pass
            // would still be held during the next.
            if (code == kTokIdentifier || code == kTokString || code == kTokBracketName)
                FreeTemporaryString(ShaderTextlval.strval);
        }
        ReleaseShaderTextScanner();
    }
    DestroyTemporaryStringPool();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    // The count runs on over all iterations, so it is divided by the elapsed time alone: ten
    // passes of 200 tokens give 2000 over the total time. A per-iteration rate would multiply by
    // the iterations a second time.
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LexShaderText)->Unit(benchmark::kMillisecond);

void BM_ParseShaderText(benchmark::State& state)
{
    const std::string& text = ShaderText();
    for (auto _ : state)
    {
        // Made anew for each pass, so HasErrors speaks of this parse only.
        ShaderCompileMessages messages;
        ShaderParseTree* tree = ParseShaderTextToTree(text.data(), text.size(), kGfxRendererOpenGL, &messages);
        // A tree alone does not count as success: recorded errors also end the run, so that a
        // partial parse is not reported as a time.
        if (!tree || messages.HasErrors())
        {
            state.SkipWithError("the sample shader did not parse");
            break;
        }
        // Deleted inside the loop, so the time includes tearing the tree down as well as building
        // it.
        ZARVO_DELETE(tree, kMemShader);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseShaderText)->Unit(benchmark::kMillisecond);

void BM_MemchrLineCount(benchmark::State& state)
{
    const std::string& text = ShaderText();
    for (auto _ : state)
    {
        // Starts at one because the text after the last newline counts as a line: "a\nb" gives 2,
        // and so does "a\n".
        int lines = 1;
        const char* p = text.data();
        const char* end = p + text.size();
        while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr)
        {
            ++lines;
            // Steps past the newline just found, or memchr would find it again without end. When
            // the newline is the last byte, p equals end, the length is zero and memchr returns
            // null, which ends the loop.
            ++p;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MemchrLineCount)->Unit(benchmark::kMillisecond);

// Names a material load interns: user names seen before and built-ins.
const std::vector<std::string>& KnownNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list = {"_MainTex", "_Color", "_BumpMap", "_Cutoff", "_Shininess", "_Time",
                                         "zarvo_LightColor0", "_WorldSpaceCameraPos", "white", "_World2Shadow"};
        // With the ten names above, these make 64, all different, so one iteration of either
        // lookup benchmark counts as 64 items.
        for (int i = 0; i < 54; ++i)
            list.push_back("_Property" + std::to_string(i));
        return list;
    }();
    return names;
}

void BM_FastPropertyNameInit(benchmark::State& state)
{
    const std::vector<std::string>& names = KnownNames();
    // Makes every name known before the timing starts, so the loop measures finding names and not
    // adding them.
    for (const std::string& name : names)
        FastPropertyName(name.c_str());
    for (auto _ : state)
    {
        for (const std::string& name : names)
        {
            FastPropertyName property;
            property.Init(name.c_str());
            benchmark::DoNotOptimize(property.index);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_FastPropertyNameInit);

void BM_UnorderedMapFind(benchmark::State& state)
{
    const std::vector<std::string>& names = KnownNames();
    std::unordered_map<std::string, int> map;
    // The size is read before the insertion, so the values run from 0 to 63 in list order:
    // _MainTex gets 0 and _Property0 gets 10.
    for (const std::string& name : names)
        map.emplace(name, static_cast<int>(map.size()));
    for (auto _ : state)
    {
        // The map's key is a std::string, so each find from c_str() first builds a temporary one.
        // Measuring the length and copying the text are thus part of the peer's time.
        for (const std::string& name : names)
        {
            // From a zero-terminated text, as Init gets it.
            auto found = map.find(name.c_str());
            // Read without a check against end(), which holds because every name in the list was
            // put in the map above.
            benchmark::DoNotOptimize(found->second);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_UnorderedMapFind);
} // namespace

int main(int argc, char** argv)
{
    // BM_LexShaderText appears on both sides: measured against memchr in the first row, and the
    // base for the parse in the second. Renaming a benchmark function means changing its name here
    // too.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_LexShaderText", "BM_MemchrLineCount", "a memchr line count, no tokens"},
                                    {"BM_ParseShaderText", "BM_LexShaderText", "scanning alone"},
                                    {"BM_FastPropertyNameInit", "BM_UnorderedMapFind", "a std::unordered_map lookup"}});
}
