// The Direct3D 11 fixed-function pairs: what the generator writes for a
// state (read back by the runtime model's shader reader at levels 11.0 and
// 9.x), which block entries each shader records, and the device drawing
// through the cached pair of its state.

#include "Platform/Direct3D11/D3D11FunctionLinker.h"
#include "Platform/Direct3D11/D3D11Model.h"
#include "Platform/Direct3D11/D3D11ShaderReader.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/CombinerStageValues.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderGenerator.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderLinker.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FixedFunction.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11VBO.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Tests/GraphicsDevice/D3D11FFTestStates.h"
#include "Tests/GraphicsDevice/D3D11ModelCalls.h"
#include "Tests/GraphicsDevice/GfxDeviceCommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// One generated pair as the tests see it: the bytecode of both shaders, and the program record in
// which the builders note block names, block sizes and the values each stage reads. The record
// also holds the layout with the matrix offsets, so a test can compare what a shader reads with
// what was recorded for it.
struct Pair
{
    std::vector<uint8_t> vertex;
    std::vector<uint8_t> pixel;
    FixedFunctionProgramD3D11 program;
};

// The vertex builder runs first and takes the layout beside the record; the pixel builder then
// adds to the same record. Both return a buffer that the caller owns and must release with
// std::free, so the bytes are copied into the vectors first. ASSERT_NE needs a function returning
// void, which is why the result goes through a reference, and it leaves only Build: after a
// failure the calling test goes on with empty bytecode.
void Build(const FixedFunctionStateD3D11& state, Pair& pair)
{
    size_t size = 0;
    uint8_t* bytes = BuildFFVertexShaderBytecode(state, pair.program, pair.program.layout, &size);
    ASSERT_NE(bytes, nullptr);
    pair.vertex.assign(bytes, bytes + size);
    std::free(bytes);
    bytes = BuildFFPixelShaderBytecode(state, pair.program, &size);
    ASSERT_NE(bytes, nullptr);
    pair.pixel.assign(bytes, bytes + size);
    std::free(bytes);
}

// The reader answers with a fault text, empty when the bytecode is valid for the level, so a call
// whose listing is dropped still checks something: that the same bytes are accepted at that level.
// EXPECT_EQ is used because a fatal assertion can't stand in a function that returns a value. The
// trace prints the level in hexadecimal, so 11.0 shows as b000 and 9.1 as 9100.
D3D11ShaderListing Read(const std::vector<uint8_t>& bytes, int type, D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0)
{
    D3D11ShaderListing listing;
    const std::string fault = D3D11ReadShader(bytes.data(), bytes.size(), type, level, listing);
    EXPECT_EQ(fault, "") << "level " << std::hex << int(level);
    return listing;
}

// Looks for the text anywhere within a line, so a prefix such as "mov r0.w" matches whatever the
// operands after it are. A failure carries the whole listing, which makes the message useful
// without another print.
testing::AssertionResult HasInstruction(const D3D11ShaderListing& listing, const std::string& text)
{
    for (const std::string& line : listing.instructions)
        if (line.find(text) != std::string::npos)
            return testing::AssertionSuccess();
    return testing::AssertionFailure() << testing::PrintToString(listing.instructions);
}

// Joins name and index, so SV_POSITION with index 0 becomes "SV_POSITION0". The order of the
// signature is kept, because tests compare it and index into it.
std::vector<std::string> Semantics(const std::vector<D3D11ShaderSignatureElement>& elements)
{
    std::vector<std::string> names;
    for (const D3D11ShaderSignatureElement& element : elements)
        names.push_back(element.name + std::to_string(element.semanticIndex));
    return names;
}

// Sorted, so that a comparison doesn't depend on the order in which the generator recorded the
// values. Duplicates stay in the list, and a value recorded twice therefore fails an exact
// comparison or a count of one.
std::vector<int> Builtins(const FFStageRecordD3D11& stage)
{
    std::vector<int> indices;
    for (const FFValueRecordD3D11& value : stage.values)
        indices.push_back(value.builtinIndex);
    std::sort(indices.begin(), indices.end());
    return indices;
}

} // namespace

TEST(D3D11FFGenerator, AnUnlitStateWithoutUnitsPassesTheColourAndTransformsThePosition)
{
    Pair pair;
    Build(FixedFunctionStateD3D11(), pair);
    const D3D11ShaderListing vertex = Read(pair.vertex, kD3D11ProgramVertex);
    EXPECT_EQ(Semantics(vertex.inputs), (std::vector<std::string>{"POSITION0", "COLOR0"}));
    EXPECT_EQ(Semantics(vertex.outputs), (std::vector<std::string>{"COLOR0", "SV_POSITION0"}));
    // The whole listing is compared, so one extra instruction fails the test. The position is
    // built up in r6 as row 0 times x, plus row 1 times y, plus row 2 times z, plus row 3 times w,
    // which means each of cb0[0] to cb0[3] holds a column of the matrix. The colour is clamped on
    // its way out by mov_sat.
    EXPECT_EQ(vertex.instructions,
              (std::vector<std::string>{"mov_sat o0.xyzw, v1.xyzw", "mul r6.xyzw, cb0[0].xyzw, v0.xxxx",
                                        "mad r6.xyzw, cb0[1].xyzw, v0.yyyy, r6.xyzw",
                                        "mad r6.xyzw, cb0[2].xyzw, v0.zzzz, r6.xyzw",
                                        "mad r6.xyzw, cb0[3].xyzw, v0.wwww, r6.xyzw", "mov o1.xyzw, r6.xyzw", "ret"}));
    const D3D11ShaderListing pixel = Read(pair.pixel, kD3D11ProgramPixel);
    EXPECT_EQ(pixel.instructions, (std::vector<std::string>{"mov r0.xyzw, v0.xyzw", "mov o0.xyzw, r0.xyzw", "ret"}));
    // Nothing but the model-view-projection matrix is read.
    EXPECT_TRUE(pair.program.vertex.values.empty());
    EXPECT_TRUE(pair.program.pixel.values.empty());
    // Sizes are in bytes with 16 to a register: 1008 is 63 registers, cb0[0] to cb0[62], and 160
    // is ten, cb0[0] to cb0[9]. The device tests look the blocks up by these same sizes.
    EXPECT_EQ(pair.program.vertex.blockSize, 1008);
    EXPECT_EQ(pair.program.pixel.blockSize, 160);
    EXPECT_EQ(pair.program.vertex.blockName, FastPropertyName("ZarvoFFVertex").index);
    const BuiltinShaderParamIndices& matrices = pair.program.layout.GetBuiltinParams();
    // The matrix starts at byte 0, in line with the cb0[0] to cb0[3] read above. A negative index
    // marks a matrix the shader doesn't use; the model-view matrix has one here because nothing is
    // lit or generated from the eye position.
    EXPECT_EQ(matrices.mat[kShaderInstanceMatMVP].gpuIndex, 0);
    EXPECT_LT(matrices.mat[kShaderInstanceMatMV].gpuIndex, 0);
}

TEST(D3D11FFGenerator, TheFogVaryingComesOnlyWithRoomForIt)
{
    // Colour, specular and units before the fog: 7 leave it the eighth, 8 leave no room.
    for (const int units : {5, 6})
    {
        SCOPED_TRACE(units);
        FixedFunctionStateD3D11 state = D3D11FFUnits(units, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1));
        state.lightingEnabled = 1;
        state.specularEnabled = 1;
        state.lightCount = 1;
        state.fogMode = 1;
        Pair pair;
        Build(state, pair);
        const D3D11ShaderListing vertex = Read(pair.vertex, kD3D11ProgramVertex);
        const D3D11ShaderListing pixel = Read(pair.pixel, kD3D11ProgramPixel);
        // With five units the varyings before the fog are 1 colour + 1 specular + 5 coordinates =
        // 7, so the fog takes index 7. With six they already fill all eight places.
        const bool fog = units == 5;
        const std::vector<std::string> outputs = Semantics(vertex.outputs);
        const std::vector<std::string> inputs = Semantics(pixel.inputs);
        EXPECT_EQ(std::count(outputs.begin(), outputs.end(), "FOG0"), fog ? 1 : 0);
        EXPECT_EQ(std::count(inputs.begin(), inputs.end(), "FOG0"), fog ? 1 : 0);
        if (fog)
        {
            EXPECT_EQ(outputs[7], "FOG0");
            EXPECT_EQ(inputs[7], "FOG0");
        }
        const std::vector<int> vertexValues = Builtins(pair.program.vertex);
        const std::vector<int> pixelValues = Builtins(pair.program.pixel);
        // The recorded values have to go together with the varying: without it the vertex shader
        // has no use for the fog parameters, nor the pixel shader for the fog colour.
        EXPECT_EQ(std::count(vertexValues.begin(), vertexValues.end(), int(kShaderVecFogParamsGLES)), fog ? 1 : 0);
        EXPECT_EQ(std::count(pixelValues.begin(), pixelValues.end(), int(kShaderVecFogColorGLES)), fog ? 1 : 0);
    }
}

TEST(D3D11FFGenerator, AlphaTestsDiscardByTheirFunction)
{
    // The comparison is the opposite of the function, since it picks the pixels to drop. Function
    // 2 keeps alpha below the reference, so its test is alpha >= reference; function 4 keeps alpha
    // up to the reference, so its test is reference < alpha.
    struct Case
    {
        int function;
        const char* test;  // the failing comparison; null: no test at all
    };
    // Function 1 drops every pixel, so its mask is a constant instead of a comparison. Functions 0
    // and 8 keep every pixel and must produce neither a discard nor a recorded reference.
    const Case cases[] = {
        {1, "mov r2.x, l(1, 1, 1, 1)"},          {2, "ge r2.x, r0.w, cb0[8].x"}, {3, "ne r2.x, r0.w, cb0[8].x"},
        {4, "lt r2.x, cb0[8].x, r0.w"}, {5, "ge r2.x, cb0[8].x, r0.w"}, {6, "eq r2.x, r0.w, cb0[8].x"},
        {7, "lt r2.x, r0.w, cb0[8].x"}, {8, nullptr},                   {0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.function);
        FixedFunctionStateD3D11 state;
        state.alphaTest = c.function;
        Pair pair;
        Build(state, pair);
        const D3D11ShaderListing pixel = Read(pair.pixel, kD3D11ProgramPixel);
        Read(pair.pixel, kD3D11ProgramPixel, D3D_FEATURE_LEVEL_9_1);
        EXPECT_EQ(HasInstruction(pixel, "discard r2.x"), c.test != nullptr);
        const std::vector<int> values = Builtins(pair.program.pixel);
        // Function 1 is expected to record the reference too, although its constant mask doesn't
        // compare with it: the record follows the presence of a test, not the kind of comparison.
        EXPECT_EQ(values, c.test ? std::vector<int>{kShaderVecAlphaTestReference} : std::vector<int>{});
        if (!c.test)
            continue;
        EXPECT_TRUE(HasInstruction(pixel, c.test)) << testing::PrintToString(pixel.instructions);
        // Byte 128 is register 8 times 16, the cb0[8].x of the comparisons. Only one float is
        // recorded, hence the size of 4.
        EXPECT_EQ(pair.program.pixel.values[0].offset, 128);
        EXPECT_EQ(pair.program.pixel.values[0].size, 4);
    }
}

TEST(D3D11FFGenerator, CombinersComputeTheirOperations)
{
    struct Case
    {
        uint32_t word;
        std::vector<std::string> expected;  // in order, after the sample
    };
    // In these one-unit states source 0 and source 3 both come out as v0, the vertex colour,
    // source 1 as r1, the sampled texture, and source 2 as cb0[0], the unit's constant. So
    // D3D11FFWord(4, 1, 3) reads as texture minus vertex colour. Colour and alpha get the same
    // word, which lets one instruction work on all four channels of r5.
    const Case cases[] = {
        // Add signed and multiply-add signed subtract exactly 0.5 (a third argument reads its alpha).
        {D3D11FFWord(3, 0, 1), {"add r5.xyzw, v0.xyzw, r1.xyzw", "add r5.xyzw, r5.xyzw, l(-0.5, -0.5, -0.5, -0.5)"}},
        {D3D11FFWord3(2, 1, 0, 2), {"mad r5.xyzw, r1.xyzw, cb0[0].wwww, v0.xyzw", "add r5.xyzw, r5.xyzw, l(-0.5, -0.5, -0.5, -0.5)"}},
        // Lerp (a - b) c + b (the third argument's alpha); one minus alpha through a temporary.
        {D3D11FFWord3(0, 1, 3, 2), {"add r5.xyzw, r1.xyzw, -v0.xyzw", "mad r5.xyzw, r5.xyzw, cb0[0].wwww, v0.xyzw"}},
        {D3D11FFWord(0, 1, 0, 1, 3), {"add r2.xyzw, -r1.wwww, l(1, 1, 1, 1)", "mov r5.xyzw, r2.xyzw"}},
        // Modulate doubled and quadrupled.
        {D3D11FFWord(1, 1, 0, 2), {"mul r5.xyzw, r1.xyzw, v0.xyzw", "add r5.xyzw, r5.xyzw, r5.xyzw"}},
        {D3D11FFWord(1, 1, 0, 4), {"mul r5.xyzw, r1.xyzw, v0.xyzw", "mul r5.xyzw, r5.xyzw, l(4, 4, 4, 4)"}},
        {D3D11FFWord(4, 1, 3), {"add r5.xyzw, r1.xyzw, -v0.xyzw"}},
        {D3D11FFWord(7, 1, 3), {"dp3 r6.x, r6.xyzx, r7.xyzx", "mul r5.xyzw, r6.xxxx, l(4, 4, 4, 4)"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.expected));
        Pair pair;
        Build(D3D11FFUnits(1, c.word, c.word), pair);
        const D3D11ShaderListing pixel = Read(pair.pixel, kD3D11ProgramPixel);
        Read(pair.pixel, kD3D11ProgramPixel, D3D_FEATURE_LEVEL_9_1);
        // The search position is kept from one expected line to the next, so the lines must appear
        // in this order, though others may stand between them. It isn't moved past a match: two
        // equal lines in one case would both be met by a single instruction, so the lines of a
        // case have to differ. After a miss it stays at the end, and the lines that follow fail as
        // well.
        size_t at = 0;
        for (const std::string& line : c.expected)
        {
            while (at < pixel.instructions.size() && pixel.instructions[at] != line)
                ++at;
            EXPECT_LT(at, pixel.instructions.size()) << line << "\n" << testing::PrintToString(pixel.instructions);
        }
        EXPECT_TRUE(HasInstruction(pixel, "sample r1.xyzw, v1.xyzw, t0.xyzw, s0"));
    }
}

// Unit 0's "previous" is the vertex colour; a dot3 colour with another
// alpha word leaves the alpha to its own result; the constant colour is
// recorded only where a combiner reads it.
TEST(D3D11FFGenerator, CombinerSourcesAndChannels)
{
    Pair previous;
    Build(D3D11FFUnits(1, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1)), previous);
    EXPECT_TRUE(HasInstruction(Read(previous.pixel, kD3D11ProgramPixel), "mul r5.xyzw, v0.xyzw, r1.xyzw"));
    EXPECT_TRUE(previous.program.pixel.values.empty());

    // Operation 6 writes its result to all four channels, so the alpha word is not evaluated even
    // though it differs from the colour word. That word names source 2, the constant, and the
    // empty value list shows that a source counts only when its word is really used.
    Pair dot3;
    Build(D3D11FFUnits(1, D3D11FFWord(6, 1, 3), D3D11FFWord(0, 2, 0)), dot3);
    const D3D11ShaderListing listing = Read(dot3.pixel, kD3D11ProgramPixel);
    EXPECT_TRUE(HasInstruction(listing, "mov r0.xyzw, r5.xyzw"));
    EXPECT_FALSE(HasInstruction(listing, "mov r0.w"));
    EXPECT_TRUE(dot3.program.pixel.values.empty()) << "the alpha word's constant is never read";

    // Unit 0 has different words for colour and alpha, so its result reaches r0 in two masked
    // moves, .xyz and .w. Unit 1 has equal words and needs just one move. Of the four words only
    // unit 0's alpha reads a constant, which gives a single record, at offset 0.
    Pair separate;
    FixedFunctionStateD3D11 state = D3D11FFUnits(2, D3D11FFWord(1, 0, 1), D3D11FFWord(0, 2, 0));
    state.texUnitColorCombiner[1] = D3D11FFWord(0, 0, 0);
    state.texUnitAlphaCombiner[1] = D3D11FFWord(0, 0, 0);
    Build(state, separate);
    const D3D11ShaderListing two = Read(separate.pixel, kD3D11ProgramPixel);
    EXPECT_TRUE(HasInstruction(two, "mov r0.xyz, r5.xyzw"));
    EXPECT_TRUE(HasInstruction(two, "mov r0.w, r5.xyzw"));
    EXPECT_TRUE(HasInstruction(two, "mov r5.xyzw, r0.xyzw"));  // unit 1's previous is the running colour
    ASSERT_EQ(separate.program.pixel.values.size(), 1u);
    EXPECT_EQ(separate.program.pixel.values[0].builtinIndex, 102);
    EXPECT_EQ(separate.program.pixel.values[0].offset, 0);
}

TEST(D3D11FFGenerator, LightingAndCoordinateSourcesRecordWhatTheyRead)
{
    FixedFunctionStateD3D11 state = D3D11FFUnits(1, D3D11FFWord(1, 1, 0), D3D11FFWord(1, 1, 0));
    state.lightingEnabled = 1;
    state.lightCount = 2;
    state.colorMaterial = 2;
    // With the constant colour chosen the vertex shader must not declare COLOR0 at all, which the
    // exact input list below checks.
    state.useUniformInsteadOfVertexColor = 1;
    state.SetTexSource(0, 8);  // sphere map
    Pair pair;
    Build(state, pair);
    const D3D11ShaderListing vertex = Read(pair.vertex, kD3D11ProgramVertex);
    Read(pair.vertex, kD3D11ProgramVertex, D3D_FEATURE_LEVEL_9_1);
    EXPECT_EQ(Semantics(vertex.inputs), (std::vector<std::string>{"POSITION0", "NORMAL0"}));
    // The sphere map reads the reflection (r3), made from the view direction and the normal.
    EXPECT_TRUE(HasInstruction(vertex, "dp3 r3.w, r2.xyzx, r1.xyzx"));
    // These two lines are the sphere map formula: z is raised by one to get the vector whose
    // length gives the scale in r6.w, then x and y are scaled and moved by 0.5. A reflection of
    // (0, 0, 1) has x and y of zero, so it lands on (0.5, 0.5), the middle of the map, whatever
    // the scale.
    EXPECT_TRUE(HasInstruction(vertex, "add r6.xyz, r3.xyzw, l(0, 0, 1, 0)"));
    EXPECT_TRUE(HasInstruction(vertex, "mad r6.xy, r3.xyzw, r6.wwww, l(0.5, 0.5, 0.5, 0.5)"));
    // Ambient and diffuse from the constant colour, no emission colour of its own.
    EXPECT_TRUE(HasInstruction(vertex, "mad r4.xyz, cb0[8].xyzw, cb0[9].xyzw, cb0[45].xyzw"));
    // The list has to be in ascending order, as Builtins sorts. The light vectors are grouped by
    // kind with one index per light, so two lights give a base index and base + 1 in each of the
    // four groups. Raising lightCount here means adding one entry to each group.
    const std::vector<int> expected = {kShaderVecLight0Diffuse,      kShaderVecLight0Diffuse + 1,
                                       kShaderVecLight0Position,     kShaderVecLight0Position + 1,
                                       kShaderVecLight0SpotDirection, kShaderVecLight0SpotDirection + 1,
                                       kShaderVecLight0Atten,        kShaderVecLight0Atten + 1,
                                       kShaderVecLightModelAmbient,  kShaderVecFFColor,
                                       110, 111, 112, 113};
    EXPECT_EQ(Builtins(pair.program.vertex), expected);
    const BuiltinShaderParamIndices& matrices = pair.program.layout.GetBuiltinParams();
    // Byte 64 follows directly on the first matrix, which takes four registers of 16 bytes. Byte
    // 736 is register 46, where the texture matrices begin.
    EXPECT_EQ(matrices.mat[kShaderInstanceMatMV].gpuIndex, 64);
    EXPECT_EQ(matrices.mat[kShaderInstanceMatTexture0].gpuIndex, 736);
}

// Units 4-7 take their coordinates untransformed: their matrices have no room in the block.
TEST(D3D11FFGenerator, NoMatrixOrValueLiesOutsideItsBlock)
{
    FixedFunctionStateD3D11 state = D3D11FFUnits(8, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1));
    for (int unit = 0; unit < 8; ++unit)
        state.SetTexSource(unit, unit % 2 ? 10 : 1);
    state.fogMode = 3;
    state.lightingEnabled = 1;
    state.lightCount = 8;
    Pair pair;
    Build(state, pair);
    const BuiltinShaderParamIndices& matrices = pair.program.layout.GetBuiltinParams();
    for (int unit = 0; unit < 8; ++unit)
    {
        const int offset = matrices.mat[kShaderInstanceMatTexture0 + unit].gpuIndex;
        // Unit 3's matrix starts at 736 + 64 * 3 = 928 and ends at 992. One for unit 4 would run
        // from 992 to 1056, past the 1008 bytes of the block, so units 4 to 7 must keep -1.
        EXPECT_EQ(offset, unit < 4 ? 736 + 64 * unit : -1) << unit;
    }
    for (int param = 0; param < kShaderInstanceMatCount; ++param)
    {
        if (matrices.mat[param].gpuIndex >= 0)
        {
            // The offset is where a matrix starts, so its 64 bytes are added before the comparison
            // with the block size.
            EXPECT_LE(matrices.mat[param].gpuIndex + 64, 1008) << param;
        }
    }
    for (const FFValueRecordD3D11& value : pair.program.vertex.values)
        EXPECT_LE(value.offset + value.size, 1008);
    for (const FFValueRecordD3D11& value : pair.program.pixel.values)
        EXPECT_LE(value.offset + value.size, 160);
    const D3D11ShaderListing vertex = Read(pair.vertex, kD3D11ProgramVertex);
    // Register 62 is the last of the block, bytes 992 to 1007, and register 63 would already lie
    // outside it. Eight coordinate sets use up the varyings, so fogMode 3 has no effect on the
    // vertex shader here.
    EXPECT_FALSE(HasInstruction(vertex, "cb0[62]")) << "no fog varying: eight before it";
    EXPECT_FALSE(HasInstruction(vertex, "cb0[63]"));
}

// Every pair of a table of states passes the reader at every level.
TEST(D3D11FFGenerator, EveryStateOfATablePassesTheReaderAtEveryLevel)
{
    const std::vector<FixedFunctionStateD3D11> states = D3D11FFTableOfStates();
    for (size_t i = 0; i < states.size(); ++i)
    {
        // The index leads back to the loops of the table: 0 to 23 are the lights, 24 to 39 the
        // coordinate sources, 40 to 171 the combiners, 172 to 207 fog and alpha, 208 the eight
        // units and 209 the held state. State 45 is the sixth combiner state: operation 0,
        // modifier 1, scale 4. Inserting states shifts these numbers.
        SCOPED_TRACE("state " + std::to_string(i));
        Pair pair;
        Build(states[i], pair);
        for (const D3D_FEATURE_LEVEL level : {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_1,
                                              D3D_FEATURE_LEVEL_9_3})
        {
            const D3D11ShaderListing vertex = Read(pair.vertex, kD3D11ProgramVertex, level);
            const D3D11ShaderListing pixel = Read(pair.pixel, kD3D11ProgramPixel, level);
            // What the vertex shader writes is what the pixel shader reads, in order.
            std::vector<std::string> written = Semantics(vertex.outputs);
            // The position is the last vertex output and isn't among the pixel inputs, so it is
            // taken off before the lists are compared. This relies on the generator keeping
            // SV_POSITION at the end of the signature.
            written.pop_back();  // the position
            EXPECT_EQ(written, Semantics(pixel.inputs));
        }
    }
}

TEST(D3D11FFCombinerWord, DecodesTwoAndThreeArgumentForms)
{
    int operation = -1, sources[3], modifiers[3], scale = 0;
    // The word here is 0x04060309: scale 4 in the top byte, source 2 with modifier 1 in the next,
    // operation 3, then source 1 with modifier 2 in the lowest. The two-argument form has no third
    // argument, and the decoder must fill its source and modifier with 0 instead of leaving the
    // array unset.
    DecodeTextureCombiner(D3D11FFWord(3, 2, 1, 4, 1, 2), operation, sources, modifiers, scale, true);
    EXPECT_EQ(operation, 3);
    EXPECT_EQ((std::vector<int>{sources[0], sources[1], sources[2]}), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ((std::vector<int>{modifiers[0], modifiers[1], modifiers[2]}), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(scale, 4);
    // The operation numbers don't follow the order of the forms: form 2 gives 10 and form 3 gives
    // 9. D3D11FFWord3 has no bits for a third modifier, so the 1 expected below comes from the
    // decoder itself; it makes the third argument read alpha, seen as .wwww in the combiner test.
    for (const auto& [form, expected] : std::vector<std::pair<int, int>>{{0, 5}, {1, 8}, {2, 10}, {3, 9}})
    {
        DecodeTextureCombiner(D3D11FFWord3(form, 1, 0, 3), operation, sources, modifiers, scale, true);
        EXPECT_EQ(operation, expected);
        EXPECT_EQ(sources[2], 3);
        EXPECT_EQ(modifiers[2], 1);
    }
    DecodeTextureCombiner(D3D11FFWord3(2, 1, 0, 3), operation, sources, modifiers, scale, false);
    EXPECT_EQ(operation, 5) << "without the three-argument form multiply-add signed is a lerp";
}

namespace
{
// Run with the shader linker (the linked pairs) and without it (the generated ones).
class D3D11FFDeviceTest : public testing::TestWithParam<bool>
{
protected:
    // The capabilities are copied before a device is created, so that TearDown can put them back.
    // The model is reset and told whether the compiler library exists before the linker is
    // released and the device made, so that neither works with what an earlier test left. If the
    // last assertion fails, the test body is skipped but TearDown still runs, hence its null
    // check.
    void SetUp() override
    {
        m_SavedCaps = GetGraphicsCaps();
        D3D11ModelReset();
        D3D11ModelFaults faults;
        faults.noCompilerLibrary = !GetParam();
        D3D11ModelSetFaults(faults);
        ReleaseFFShaderLinkerD3D11();
        UseGfxCommandLine({});
        m_Device = static_cast<GfxDeviceD3D11*>(CreateGfxDeviceD3D11());
        ASSERT_NE(m_Device, nullptr);
    }
    // The order matters: the device and the linker must let go of their objects before the live
    // objects are counted, and the model's counts and errors are read before the reset. Each
    // device test thus also checks for leaks and for wrong use of the API.
    void TearDown() override
    {
        if (m_Device)
            ZARVO_DELETE(m_Device, kMemGfxDevice);
        m_Device = nullptr;
        DestroyGfxDevice();
        ReleaseFFShaderLinkerD3D11();
        GetGraphicsCaps() = m_SavedCaps;
        UseGfxCommandLine({});
        EXPECT_EQ(D3D11ModelLiveObjects(), 0) << testing::PrintToString(D3D11ModelLiveObjectNames());
        EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
        D3D11ModelReset();
    }

    // Positions and normals, four vertices of 24 bytes, drawn as two triangles.
    void DrawQuad(const ChannelAssignments& channels)
    {
        VBO* vbo = m_Device->CreateVBO();
        float vertices[4][6] = {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1}};
        VertexBufferData data;
        // Both channels lie in stream 0, with the normal at byte 12 after the three position
        // floats. The buffer has no colour even when the caller's channels bind one; that binding
        // still decides which colour source the state takes.
        data.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        data.channels[kShaderChannelNormal] = {0, 12, kChannelFormatFloat, 3};
        data.streams[0].channelMask = 1u << kShaderChannelVertex | 1u << kShaderChannelNormal;
        data.streams[0].stride = 24;
        data.buffer = reinterpret_cast<uint8_t*>(vertices);
        data.bufferSize = sizeof(vertices);
        data.vertexCount = 4;
        vbo->UpdateVertexData(data);
        const uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
        IndexBufferData indexData;
        indexData.indices = indices;
        indexData.count = 6;
        vbo->UpdateIndexData(indexData);
        vbo->DrawVBO(channels, 0, 6, kPrimitiveTriangles, 0, 4);
        // A new buffer is made and deleted for each quad, so a pair that is found again on the
        // second draw can't depend on the buffer it was first used with.
        m_Device->DeleteVBO(vbo);
    }

    // The flag chooses between two shader states: without a bound colour channel the draw takes
    // the device's constant colour, with one it takes the vertex colour.
    static ChannelAssignments Channels(bool color)
    {
        ChannelAssignments channels;
        channels.Bind(kShaderChannelVertex, GetStandardInputSlot(kShaderChannelVertex));
        channels.Bind(kShaderChannelNormal, GetStandardInputSlot(kShaderChannelNormal));
        if (color)
            channels.Bind(kShaderChannelColor, GetStandardInputSlot(kShaderChannelColor));
        return channels;
    }

    DeviceCapabilities m_SavedCaps;
    // Stays null when creation fails, which TearDown checks before deleting it.
    GfxDeviceD3D11* m_Device = nullptr;
};

// Gives the device its stage values for two units. Only unit 1 gets any: a cube texture, and the
// colour (0, 0.25, 0.5, 0.75) in floats 4 to 7, after the four of unit 0. The different components
// show a wrong offset at once when the block is read back.
class TwoStages final : public CombinerStageSource
{
public:
    void PrepareStageValues(CombinerStageValues& out) const override
    {
        out.Reset(2);
        out.bindings[1].packed = kTexDimCUBE;
        for (int i = 0; i < 4; ++i)
            out.colors[4 + size_t(i)] = 0.25f * float(i);
    }
};
} // namespace

// A draw without programs goes through the pair of its state, made once per
// state; the blocks hold the values the pair reads.
TEST_P(D3D11FFDeviceTest, DrawsWithoutProgramsUseTheCachedPairOfTheirState)
{
    const float color[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    m_Device->SetColor(color);
    // Marks the place in the call log after the device was set up, so the counts below cover the
    // two draws only. One VSSetShader for both shows that the second draw doesn't bind the shader
    // again.
    const size_t start = D3D11ModelCalls().size();
    DrawQuad(Channels(false));
    DrawQuad(Channels(false));
    EXPECT_EQ(D3D11ModelDraws(), 2);
    EXPECT_EQ(m_Device->GetFixedFunctionProgramCountD3D11(), 1);
    std::vector<std::string> calls = D3D11ModelCallsSince(start);
    EXPECT_EQ(CountModelCalls(calls, "CreateVertexShader("), 1);
    EXPECT_EQ(CountModelCalls(calls, "CreatePixelShader("), 1);
    EXPECT_EQ(CountModelCalls(calls, "VSSetShader("), 1);
    EXPECT_TRUE(m_Device->GetFixedFunctionStateD3D11().useUniformInsteadOfVertexColor);
    const D3D11ShaderListing listing = D3D11ModelShaderListing(m_Device->GetBoundShaderD3D11(kShaderVertex));
    // The first instruction tells the two kinds of pair apart: the linked one starts by loading
    // the colour into a temporary register, while the generated one clamps it straight into the
    // output.
    EXPECT_EQ(listing.instructions.front(), GetParam() ? "mov r0.xyzw, cb0[8].xyzw" : "mov_sat o0.xyzw, cb0[8].xyzw");
    EXPECT_EQ(m_Device->GetFixedFunctionProgramD3D11(m_Device->GetFixedFunctionStateD3D11())->linked, GetParam());
    EXPECT_EQ(D3D11ModelDebugName(m_Device->GetBoundShaderD3D11(kShaderVertex)).rfind("FixedFunctionVS-", 0), 0u);

    // The constant colour sits at 128 in the vertex block.
    ConstantBufferSetD3D11& buffers = m_Device->GetConstantBuffers();
    const int block = buffers.FindConstantBuffer(FastPropertyName("ZarvoFFVertex").index, -1, -1, 1008);
    ASSERT_GE(block, 0);
    const std::vector<uint8_t> bytes = D3D11ModelTextureBytes(buffers.Get(block).buffer);
    ASSERT_EQ(bytes.size(), 1008u);
    float stored[4];
    // Byte 128 is register 8 times 16, the cb0[8] that the first instruction of either pair reads.
    std::memcpy(stored, bytes.data() + 128, 16);
    EXPECT_EQ(std::vector<float>(stored, stored + 4), std::vector<float>(color, color + 4));

    // Lighting, two combiner stages and the vertex colour make another pair.
    m_Device->SetFFLighting(true, true, 2);
    // Turns off the lights from index 1 on, which leaves the one light that the state is expected
    // to count.
    m_Device->DisableLights(1);
    const TextureCombinerStage stages[2] = {{-1, -1, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1), 2},
                                            {-1, -1, D3D11FFWord(1, 0, 2), D3D11FFWord(0, 0, 0), 4}};
    TextureCombinersHandle combiners = m_Device->CreateTextureCombiners(2, stages, 0);
    ASSERT_TRUE(combiners.IsValid());
    m_Device->SetTextureCombiners(combiners, TwoStages());
    const FixedFunctionStateD3D11& state = m_Device->GetFixedFunctionStateD3D11();
    EXPECT_EQ(state.texUnitCount, 2);
    // A mask with one bit per unit: unit 1 has the cube texture, so the value is 1 << 1 = 2.
    EXPECT_EQ(state.texUnitCube, 2u);
    EXPECT_EQ(state.lightCount, 1);
    DrawQuad(Channels(true));
    EXPECT_EQ(D3D11ModelDraws(), 3);
    EXPECT_EQ(m_Device->GetFixedFunctionProgramCountD3D11(), 2);
    EXPECT_FALSE(m_Device->GetFixedFunctionStateD3D11().useUniformInsteadOfVertexColor);
    const int pixelBlock = buffers.FindConstantBuffer(FastPropertyName("ZarvoFFPixel").index, -1, -1, 160);
    ASSERT_GE(pixelBlock, 0);
    const std::vector<uint8_t> pixelBytes = D3D11ModelTextureBytes(buffers.Get(pixelBlock).buffer);
    ASSERT_EQ(pixelBytes.size(), 160u);
    // Each unit's constant colour takes one register, so unit 1's starts at byte 16. It is in the
    // block because unit 1's colour word reads source 2.
    std::memcpy(stored, pixelBytes.data() + 16, 16);
    EXPECT_EQ(stored[3], 0.75f) << "unit 1's constant colour";
    m_Device->DeleteTextureCombiners(combiners);
}

// Generation modes become codes 8-12; only a given 2D matrix with a last row
// other than (0, 0, 0, 1) projects; a draw's channels pick coordinate set 0
// or 1 for the units that generate nothing, and say whether colours come.
TEST_P(D3D11FFDeviceTest, TextureTransformsAndChannelsSetTheCoordinateSources)
{
    // Element 11 is the third entry of the last row in column order, so that row is (0, 0, 0.5, 1)
    // and the matrix projects. The same matrix goes to all three units, so only the dimension and
    // the identity flag can make the difference between them.
    float perspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5f, 0, 0, 0, 1};
    m_Device->SetTextureTransform(0, kTexDim2D, 1, false, perspective);
    m_Device->SetTextureTransform(1, kTexDimCUBE, 4, false, perspective);
    m_Device->SetTextureTransform(2, kTexDim2D, 0, true, perspective);
    const FixedFunctionStateD3D11& state = m_Device->GetFixedFunctionStateD3D11();
    // The code is the generation mode plus 7: mode 1 gives 8 and mode 4 gives 11. Mode 0 generates
    // nothing and leaves a plain coordinate set.
    EXPECT_EQ(state.GetTexSource(0), 8);
    EXPECT_EQ(state.GetTexSource(1), 11);
    EXPECT_EQ(state.GetTexSource(2), 0);
    EXPECT_EQ(state.texUnitProjected, 1u) << "a cube texture and an identity matrix never project";
    m_Device->SetTextureTransform(0, kTexDim2D, 0, false, perspective);
    // The call before this one keeps unit 0 projecting, so the zero mask shows that an identity
    // transform clears the bit. The null matrix goes with the identity flag. Mode 0 also ends unit
    // 0's generation, which lets the channels choose its source further down.
    m_Device->SetTextureTransform(0, kTexDim2D, 0, true, nullptr);
    EXPECT_EQ(state.texUnitProjected, 0u);

    const TextureCombinerStage stages[3] = {{-1, -1, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1), 2},
                                            {-1, -1, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1), 2},
                                            {-1, -1, D3D11FFWord(1, 0, 1), D3D11FFWord(1, 0, 1), 2}};
    TextureCombinersHandle combiners = m_Device->CreateTextureCombiners(3, stages, 0);
    ASSERT_TRUE(combiners.IsValid());
    CombinerStageValues values;
    values.Reset(3);
    // The packed binding holds the dimension in the low bits and the generation mode from bit 4
    // up. Mode 1 replaces the 11 that unit 1 got from the cube transform with 8.
    values.bindings[1].packed = kTexDim2D | 1u << 4;  // sphere map
    m_Device->SetTextureCombinersThreadable(combiners, values.bindings.data(), values.ColorRows());
    ChannelAssignments channels;
    channels.Bind(kShaderChannelVertex, GetStandardInputSlot(kShaderChannelVertex));
    // The two sets are bound crosswise on purpose: slot 5 feeds unit 0 and gets set 1, slot 7
    // feeds unit 2 and gets set 0. Sources that merely followed the unit number would fail the
    // checks below.
    channels.Bind(kShaderChannelTexCoord1, 5);
    channels.Bind(kShaderChannelTexCoord0, 7);
    channels.Bind(kShaderChannelColor, GetStandardInputSlot(kShaderChannelColor));
    m_Device->SetFFTexCoordSourcesD3D11(channels);
    EXPECT_EQ(state.GetTexSource(0), 1);
    EXPECT_EQ(state.GetTexSource(1), 8) << "generated: the channels leave it";
    EXPECT_EQ(state.GetTexSource(2), 0);
    EXPECT_EQ(state.useUniformInsteadOfVertexColor, 0);
    m_Device->DeleteTextureCombiners(combiners);
    // The array has just three stages, so a count over the limit has to be refused before the
    // stages are read.
    EXPECT_FALSE(m_Device->CreateTextureCombiners(GetGraphicsCaps().maxTexUnits + 1, stages, 0).IsValid());
}

TEST_P(D3D11FFDeviceTest, TheMaterialReachesItsBuiltInVectors)
{
    const float ambient[4] = {0.1f, 0.2f, 0.3f, 0.4f}, diffuse[4] = {0.5f, 0.6f, 0.7f, 0.8f};
    const float specular[4] = {0.9f, 1.0f, 0.0f, 0.5f}, emission[4] = {0.25f, 0.5f, 0.75f, 0.0f};
    m_Device->SetMaterial(ambient, diffuse, specular, emission, 2.0f);
    const BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();
    const Vector4f& a = values.GetVectorParam(BuiltinShaderVectorParam(111));
    const Vector4f& d = values.GetVectorParam(BuiltinShaderVectorParam(112));
    const Vector4f& s = values.GetVectorParam(BuiltinShaderVectorParam(113));
    const Vector4f& e = values.GetVectorParam(BuiltinShaderVectorParam(110));
    // The alpha given for ambient is 0.4 and for emission 0, yet both are stored as 1. Diffuse
    // keeps its own alpha of 0.8, and specular gives up its w to the shininess.
    EXPECT_EQ(std::vector<float>({a.x, a.y, a.z, a.w}), std::vector<float>({0.1f, 0.2f, 0.3f, 1.0f}));
    EXPECT_EQ(std::vector<float>({d.x, d.y, d.z, d.w}), std::vector<float>({0.5f, 0.6f, 0.7f, 0.8f}));
    EXPECT_EQ(std::vector<float>({s.x, s.y, s.z, s.w}), std::vector<float>({0.9f, 1.0f, 0.0f, 128.0f}))
        << "shininess clamped to 1, times 128";
    EXPECT_EQ(std::vector<float>({e.x, e.y, e.z, e.w}), std::vector<float>({0.25f, 0.5f, 0.75f, 1.0f}));
    // Specular is asked for with lighting off, so the state drops it, while the colour material is
    // kept as given. States that would draw alike thus don't differ in an unused specular flag.
    m_Device->SetFFLighting(false, true, 2);
    EXPECT_EQ(m_Device->GetFixedFunctionStateD3D11().specularEnabled, 0) << "specular needs lighting";
    EXPECT_EQ(m_Device->GetFixedFunctionStateD3D11().colorMaterial, 2);
}

// A linked pair that fails leaves the state to the generated pair: the draw
// goes on, with the linker's text on the console and no error.
TEST_P(D3D11FFDeviceTest, AFailedLinkFallsBackToTheGeneratedPair)
{
    if (!GetParam())
        GTEST_SKIP() << "needs the linker";
    FFFunctionLibrariesD3D11 libraries = BuildFFFunctionLibrariesD3D11();
    D3DLibrary main;
    ASSERT_EQ(ParseD3DLibrary(libraries.main.data(), libraries.main.size(), main), "");
    // Renaming the function and building the container again gives a library that still parses but
    // lacks one name. The failure therefore comes from linking, not from loading.
    for (D3DLibraryFunction& function : main.functions)
        if (function.name == "Saturate4")
            function.name = "Saturate4Elsewhere";
    libraries.main = BuildFFFunctionLibraryContainerD3D11(main);
    // The linker is released before the altered libraries are handed over, so that the draw links
    // with these and not with anything loaded earlier.
    ReleaseFFShaderLinkerD3D11();
    UseFFShaderLibrariesD3D11(libraries);
    testing::internal::CaptureStdout();
    DrawQuad(Channels(true));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("\nDX11: Failed to link FF VS: error: function 'Saturate4' is not in the library\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(D3D11ModelDraws(), 1);
    // One flag covers both shaders: a failure in the vertex shader alone turns the whole pair over
    // to the generated code, so a linked shader is never matched with a generated one.
    const FixedFunctionProgramD3D11* program = m_Device->GetFixedFunctionProgramD3D11(m_Device->GetFixedFunctionStateD3D11());
    EXPECT_FALSE(program->linked);
    EXPECT_NE(program->vertexShader, nullptr);
    // Puts the complete libraries back, so that the tests after this one link again.
    UseFFShaderLibrariesD3D11(BuildFFFunctionLibrariesD3D11());
}

// Every TEST_P runs once for each value, and the name generator makes the runs end in "/Linked"
// for true and "/Generated" for false.
INSTANTIATE_TEST_SUITE_P(, D3D11FFDeviceTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Linked" : "Generated"; });
