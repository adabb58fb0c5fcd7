// The linked Direct3D 11 fixed-function pairs: the graphs the device builds
// for a state, linked from the function libraries by the shader linker and
// read back by the runtime model at levels 11.0 and 9.x; the same block
// entries as the generated pair of the state; the fall-back to the generator.

#include "Platform/Direct3D11/D3D11FunctionLinker.h"
#include "Platform/Direct3D11/D3D11Model.h"
#include "Platform/Direct3D11/D3D11ShaderReader.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderGenerator.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderLinker.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FixedFunction.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Tests/GraphicsDevice/D3D11FFTestStates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace
{
struct Shaders
{
    std::vector<uint8_t> vertex, pixel;
    std::vector<std::string> vertexCalls, pixelCalls;
    FixedFunctionProgramD3D11 program;
};

std::vector<uint8_t> Take(uint8_t* bytes, size_t size)
{
    std::vector<uint8_t> copy(bytes, bytes + size);
    std::free(bytes);
    return copy;
}

// Both linked shaders of the state; empty where one failed.
void Link(const FixedFunctionStateD3D11& state, Shaders& out)
{
    size_t size = 0;
    uint8_t* bytes = BuildFFVertexShaderLinked(state, out.program, out.program.layout, &size);
    if (bytes)
        out.vertex = Take(bytes, size);
    out.vertexCalls = GetLastFFLinkedFunctionsD3D11(true);
    bytes = BuildFFPixelShaderLinked(state, out.program, &size);
    if (bytes)
        out.pixel = Take(bytes, size);
    out.pixelCalls = GetLastFFLinkedFunctionsD3D11(false);
}

void Generate(const FixedFunctionStateD3D11& state, Shaders& out)
{
    size_t size = 0;
    out.vertex = Take(BuildFFVertexShaderBytecode(state, out.program, out.program.layout, &size), size);
    out.pixel = Take(BuildFFPixelShaderBytecode(state, out.program, &size), size);
}

D3D11ShaderListing ReadShader(const std::vector<uint8_t>& bytes, int type, D3D_FEATURE_LEVEL level)
{
    D3D11ShaderListing listing;
    EXPECT_EQ(D3D11ReadShader(bytes.data(), bytes.size(), type, level, listing), "") << "level " << std::hex
                                                                                      << int(level);
    return listing;
}

std::vector<std::string> SemanticsOf(const std::vector<D3D11ShaderSignatureElement>& elements)
{
    std::vector<std::string> names;
    for (const D3D11ShaderSignatureElement& element : elements)
        names.push_back(element.name + std::to_string(element.semanticIndex));
    return names;
}

// What a stage reads of its block: (built-in, offset, size), sorted.
std::vector<std::tuple<int, int, int>> Entries(const FFStageRecordD3D11& stage)
{
    std::vector<std::tuple<int, int, int>> entries;
    for (const FFValueRecordD3D11& value : stage.values)
        entries.emplace_back(value.builtinIndex, value.offset, value.size);
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<int> MatrixSlots(const ProgramParameterLayout& layout)
{
    std::vector<int> slots;
    const BuiltinShaderParamIndices& matrices = layout.GetBuiltinParams();
    for (int param = 0; param < kShaderInstanceMatCount; ++param)
        slots.push_back(matrices.mat[param].gpuIndex);
    return slots;
}

bool Calls(const std::vector<std::string>& calls, const std::string& name)
{
    return std::find(calls.begin(), calls.end(), name) != calls.end();
}

class D3D11FFLinked : public testing::Test
{
protected:
    void SetUp() override
    {
        ReleaseFFShaderLinkerD3D11();
        ASSERT_TRUE(IsFFShaderLinkerAvailable());
    }
    void TearDown() override { ReleaseFFShaderLinkerD3D11(); }
};
} // namespace

// Every state links both shaders, which the runtime reads at every level,
// and reads the same block entries and matrices as the generated pair.
TEST_F(D3D11FFLinked, EveryStateOfATableLinksAndReadsWhatTheGeneratedPairReads)
{
    const std::vector<FixedFunctionStateD3D11> states = D3D11FFTableOfStates();
    for (size_t i = 0; i < states.size(); ++i)
    {
        SCOPED_TRACE("state " + std::to_string(i));
        Shaders linked, generated;
        Link(states[i], linked);
        Generate(states[i], generated);
        ASSERT_FALSE(linked.vertex.empty());
        ASSERT_FALSE(linked.pixel.empty());
        for (const D3D_FEATURE_LEVEL level : {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_9_1, D3D_FEATURE_LEVEL_9_3})
        {
            const D3D11ShaderListing vertex = ReadShader(linked.vertex, kD3D11ProgramVertex, level);
            const D3D11ShaderListing pixel = ReadShader(linked.pixel, kD3D11ProgramPixel, level);
            const D3D11ShaderListing generatedVertex = ReadShader(generated.vertex, kD3D11ProgramVertex, level);
            // The signatures the input layouts and the pixel stage meet are the generator's.
            EXPECT_EQ(SemanticsOf(vertex.inputs), SemanticsOf(generatedVertex.inputs));
            EXPECT_EQ(SemanticsOf(vertex.outputs), SemanticsOf(generatedVertex.outputs));
            std::vector<std::string> written = SemanticsOf(vertex.outputs);
            written.pop_back();
            EXPECT_EQ(written, SemanticsOf(pixel.inputs));
        }
        EXPECT_EQ(Entries(linked.program.vertex), Entries(generated.program.vertex));
        EXPECT_EQ(Entries(linked.program.pixel), Entries(generated.program.pixel));
        EXPECT_EQ(MatrixSlots(linked.program.layout), MatrixSlots(generated.program.layout));
        for (const int slot : MatrixSlots(linked.program.layout))
            EXPECT_LE(slot + 64, 1008);
        EXPECT_EQ(linked.program.vertex.blockSize, 1008);
        EXPECT_EQ(linked.program.pixel.blockSize, 160);
    }
}

TEST_F(D3D11FFLinked, GraphsCallTheFunctionsOfTheirState)
{
    // Lighting with no lights: the starting colour and the lit colour, no spot function.
    FixedFunctionStateD3D11 unlit;
    unlit.lightingEnabled = 1;
    Shaders dark;
    Link(unlit, dark);
    EXPECT_TRUE(Calls(dark.vertexCalls, "InitLightColor"));
    EXPECT_TRUE(Calls(dark.vertexCalls, "LoadLightingColor"));
    for (const std::string& call : dark.vertexCalls)
        EXPECT_EQ(call.find("ComputeSpotLight"), std::string::npos) << call;

    // Two lights with specular: one spot function for both, its updated sum read on.
    FixedFunctionStateD3D11 lit = unlit;
    lit.lightCount = 2;
    lit.specularEnabled = 1;
    Shaders two;
    Link(lit, two);
    EXPECT_TRUE(Calls(two.vertexCalls, "ComputeSpotLightSpec2"));
    EXPECT_TRUE(Calls(two.vertexCalls, "ModulateSpec"));
    EXPECT_TRUE(Calls(two.vertexCalls, "Saturate3"));
    EXPECT_TRUE(Calls(two.pixelCalls, "AddSpec"));

    // Unit 0 combining "previous" with its texture reads the vertex colour.
    Shaders modulate;
    Link(D3D11FFUnits(1, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1)), modulate);
    EXPECT_EQ(modulate.pixelCalls, (std::vector<std::string>{"LoadTex0", "CombModulate"}));
    const D3D11ShaderListing pixel = ReadShader(modulate.pixel, kD3D11ProgramPixel, D3D_FEATURE_LEVEL_11_0);
    bool readsColor = false;
    for (const std::string& line : pixel.instructions)
        readsColor = readsColor || (line.rfind("mul", 0) == 0 && line.find("v0.xyzw") != std::string::npos);
    EXPECT_TRUE(readsColor) << testing::PrintToString(pixel.instructions);

    // A dot3 colour with another alpha word: the colour's result keeps its alpha.
    Shaders dot3;
    Link(D3D11FFUnits(1, D3D11FFWord(6, 1, 3), D3D11FFWord(1, 0, 1)), dot3);
    EXPECT_TRUE(Calls(dot3.pixelCalls, "CombDot3"));
    EXPECT_FALSE(Calls(dot3.pixelCalls, "CombineAlpha"));
    EXPECT_FALSE(Calls(dot3.pixelCalls, "CombModulate"));
    // Other words: both channels, then joined.
    Shaders split;
    Link(D3D11FFUnits(1, D3D11FFWord(2, 0, 1, 2), D3D11FFWord(0, 2, 0, 1, 3)), split);
    EXPECT_EQ(split.pixelCalls, (std::vector<std::string>{"LoadTex0", "CombAdd", "Scale2", "LoadConstantColor0",
                                                           "OneMinus4", "CombReplace", "CombineAlpha"}));
    EXPECT_EQ(Entries(split.program.pixel), (std::vector<std::tuple<int, int, int>>{{102, 0, 16}}));

    // Alpha function 8 is no test and no reference; 5 tests greater.
    FixedFunctionStateD3D11 always;
    always.alphaTest = 8;
    Shaders none;
    Link(always, none);
    EXPECT_EQ(none.pixelCalls, (std::vector<std::string>{"LoadVertexColor"}));
    EXPECT_TRUE(none.program.pixel.values.empty());
    always.alphaTest = 5;
    Shaders greater;
    Link(always, greater);
    EXPECT_TRUE(Calls(greater.pixelCalls, "AlphaTestGreater"));
    EXPECT_EQ(Entries(greater.program.pixel), (std::vector<std::tuple<int, int, int>>{{kShaderVecAlphaTestReference, 128, 4}}));

    // Sphere-map coordinates read the reflection.
    FixedFunctionStateD3D11 sphere = D3D11FFUnits(1, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1));
    sphere.SetTexSource(0, 8);
    Shaders mapped;
    Link(sphere, mapped);
    EXPECT_EQ(mapped.vertexCalls,
              (std::vector<std::string>{"LoadVertexColor", "LoadEyePos", "LoadEyeNormal", "LoadViewDir", "LoadEyeRefl",
                                        "Saturate4", "UVSphereMap", "MultiplyUV0", "TransformVertex"}));
}

// Fog with seven varyings before it is the eighth, in both shaders; with
// eight before it there is none.
TEST_F(D3D11FFLinked, TheFogVaryingComesOnlyWithRoomForIt)
{
    for (const int units : {6, 7})
    {
        SCOPED_TRACE(units);
        FixedFunctionStateD3D11 state = D3D11FFUnits(units, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1));
        state.fogMode = 1;
        Shaders linked;
        Link(state, linked);
        const D3D11ShaderListing vertex = ReadShader(linked.vertex, kD3D11ProgramVertex, D3D_FEATURE_LEVEL_11_0);
        const D3D11ShaderListing pixel = ReadShader(linked.pixel, kD3D11ProgramPixel, D3D_FEATURE_LEVEL_11_0);
        const std::vector<std::string> outputs = SemanticsOf(vertex.outputs);
        const std::vector<std::string> inputs = SemanticsOf(pixel.inputs);
        const bool room = units == 6;
        EXPECT_EQ(outputs.size(), 9u) << "colour, the units, the fog with room for it, the position";
        EXPECT_EQ(std::find(outputs.begin(), outputs.end(), "FOG0") != outputs.end(), room);
        if (room)
        {
            EXPECT_EQ(inputs.back(), "FOG0");
        }
        EXPECT_EQ(Calls(linked.vertexCalls, "FogLinear"), room);
        EXPECT_EQ(Calls(linked.pixelCalls, "ApplyFog"), room);
    }
}

// A graph calling a function the library lacks is refused with the
// linker's text; the generator then serves.
TEST_F(D3D11FFLinked, AFunctionTheLibraryLacksFailsTheLink)
{
    FFFunctionLibrariesD3D11 libraries = BuildFFFunctionLibrariesD3D11();
    D3DLibrary main;
    ASSERT_EQ(ParseD3DLibrary(libraries.main.data(), libraries.main.size(), main), "");
    main.functions.erase(std::remove_if(main.functions.begin(), main.functions.end(),
                                        [](const D3DLibraryFunction& f) { return f.name == "TransformVertex"; }),
                         main.functions.end());
    libraries.main = BuildFFFunctionLibraryContainerD3D11(main);
    ReleaseFFShaderLinkerD3D11();
    UseFFShaderLibrariesD3D11(libraries);
    ASSERT_TRUE(IsFFShaderLinkerAvailable());
    FixedFunctionProgramD3D11 program;
    size_t size = 1;
    testing::internal::CaptureStdout();
    uint8_t* bytes = BuildFFVertexShaderLinked(FixedFunctionStateD3D11(), program, program.layout, &size);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(printed, "\nDX11: Failed to link FF VS: error: function 'TransformVertex' is not in the library\n");
    std::free(bytes);
    UseFFShaderLibrariesD3D11(BuildFFFunctionLibrariesD3D11());
}

// Without the linker's library the path is off for the process, silently.
TEST_F(D3D11FFLinked, WithoutTheLibraryTheLinkerIsUnavailable)
{
    ReleaseFFShaderLinkerD3D11();
    SetD3DCompilerLibraryAvailable(false);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(IsFFShaderLinkerAvailable());
    FixedFunctionProgramD3D11 program;
    size_t size = 1;
    EXPECT_EQ(BuildFFPixelShaderLinked(FixedFunctionStateD3D11(), program, &size), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    SetD3DCompilerLibraryAvailable(true);
    ReleaseFFShaderLinkerD3D11();
    EXPECT_TRUE(IsFFShaderLinkerAvailable());
}
