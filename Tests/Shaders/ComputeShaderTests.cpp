// The compute shader asset: its stored record through every reader, kernel
// lookup, parameter setting into the constant-buffer shadow, and the records
// it refuses.

#include "Runtime/Shaders/ComputeShader.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cstring>
#include <string>

namespace
{
// Fixture that owns the shaders a test makes. The static builders only fill plain record structs,
// so a test puts together its kernels and buffers by hand and then hands them to a shader.
class ComputeShaderTest : public SceneTest
{
protected:
    // Objects are created by class ID rather than with new, and each one is noted in made. A test
    // must not destroy such a shader itself, or TearDown would destroy it a second time.
    ComputeShader* Make(const char* name = "Compute")
    {
        auto* shader = static_cast<ComputeShader*>(
            Object::CreateByClassID(ClassID(ComputeShader), 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetName(name);
        made.push_back(shader);
        return shader;
    }
    void TearDown() override
    {
        for (ComputeShader* shader : made)
            DestroyOneObject(shader);
    }

    static ComputeShaderResource Resource(const char* name, int bindPoint)
    {
        ComputeShaderResource resource;
        resource.name.Init(name);
        resource.bindPoint = bindPoint;
        return resource;
    }
    // Sets the name and offset alone; a test that compares type, array size or row and column
    // counts has to fill those in itself.
    static ComputeShaderParam Param(const char* name, int offset)
    {
        ComputeShaderParam param;
        param.name.Init(name);
        param.offset = offset;
        return param;
    }
    // The size is taken as given and never checked against the offsets, which lets a test describe
    // a parameter that runs past its buffer.
    static ComputeShaderCB Buffer(const char* name, int byteSize, std::vector<ComputeShaderParam> params)
    {
        ComputeShaderCB cb;
        cb.name.Init(name);
        cb.byteSize = byteSize;
        cb.params = std::move(params);
        return cb;
    }
    static ComputeShaderKernel Kernel(const char* name)
    {
        ComputeShaderKernel kernel;
        kernel.name.Init(name);
        return kernel;
    }

    // Every shader handed out by Make, kept until TearDown destroys them.
    std::vector<ComputeShader*> made;
};

// The position counts bytes from the start of the whole shadow, not of one buffer, so offset 12 in
// a second buffer that starts at 16 is read at 28. The copy avoids reading a float through a byte
// pointer. There is no range check: four bytes must remain at that position.
float FloatAt(const ComputeShader& shader, size_t at)
{
    float value;
    std::memcpy(&value, shader.GetConstantBufferShadow() + at, 4);
    return value;
}

// Writes the record in the other byte order by driving the swapping writer directly. The cache has
// to be finished before the bytes are returned, because until then part of the record may still
// sit in it.
ByteVector WriteSwapped(ComputeShader& shader)
{
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<true> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    shader.Transfer(write);
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

// Returns what the cache reports when it is finished, which the caller compares with the record's
// size; a reader that stops short or runs on therefore fails even if the values look right.
size_t ReadSwapped(ComputeShader& shader, const ByteVector& bytes)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<true> read(kReadWriteFromSerializedFile);
    read.GetCache().Open(&memory, 0, bytes.size());
    shader.TransferWithStreamedBinaryReadSwapped(read);
    return read.GetCache().Finish();
}

// The size check must be an ASSERT, since the loop indexes b by a's length. It leaves only this
// helper, so the calling test carries on with its other checks.
void ExpectSameResources(const std::vector<ComputeShaderResource>& a, const std::vector<ComputeShaderResource>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].bindPoint, b[i].bindPoint);
    }
}
} // namespace

// One shader is stored in both byte orders and read back three ways into fresh objects, and the
// same expectations run for each reader.
TEST_F(ComputeShaderTest, EveryReaderReadsTheRecordTheWriterStored)
{
    ComputeShader* stored = Make("Particles");
    ComputeShaderKernel simulate = Kernel("Simulate");
    simulate.cbs = {Resource("Params", 0)};
    // As a signed int this bind point is -65534. Bits set in both halves show that all 32 survive
    // the trip, which a small number would not.
    simulate.textures = {Resource("_Noise", int(0xFFFF0002u))};
    simulate.builtinSamplers = {ComputeShaderBuiltinSampler{3, 1}};
    simulate.inBuffers = {Resource("positionsIn", 1)};
    simulate.outBuffers = {Resource("positionsOut", 2), Resource("_Result", 3)};
    // Five bytes: the padding after the code must not shift the next kernel.
    simulate.code.assign(reinterpret_cast<const uint8_t*>("main\n"), reinterpret_cast<const uint8_t*>("main\n") + 5);
    ComputeShaderKernel clear = Kernel("Clear");
    clear.outBuffers = {Resource("positionsOut", 0)};
    stored->GetKernelsForWriting() = {simulate, clear};
    // Each field gets a value that can be told from its neighbours where it matters: rows 1 and
    // columns 4 would show up if they were exchanged.
    ComputeShaderParam typed = Param("_Gravity", 16);
    typed.type = 1;
    typed.arraySize = 2;
    typed.rowCount = 1;
    typed.colCount = 4;
    stored->GetConstantBuffersForWriting() = {Buffer("Params", 48, {Param("_Time", 0), typed}),
                                              Buffer("Globals", 16, {Param("_Scale", 12)})};

    const ByteVector native = WriteObject(*stored);
    const ByteVector swapped = WriteSwapped(*stored);
    // Swapping reorders bytes inside a value and never changes the length. The comparison after it
    // makes sure the two records really differ; otherwise the swapped reader would prove nothing.
    ASSERT_EQ(native.size(), swapped.size());
    EXPECT_NE(0, std::memcmp(native.data(), swapped.data(), native.size()));
    // The tree describes the stored object's layout. The third reader takes it together with the
    // native bytes.
    TypeTree tree;
    BuildObjectTypeTree(*stored, tree);

    const char* readers[] = {"native", "swapped", "type tree"};
    for (int reader = 0; reader < 3; ++reader)
    {
        SCOPED_TRACE(readers[reader]);
        // A new object with an empty name for each reader, so the name and tables found below can
        // only have come from the record.
        ComputeShader* read = Make("");
        // The first two readers report how far they read and must have used up the record exactly;
        // the type tree reader is judged by its values alone.
        if (reader == 0)
            EXPECT_EQ(ReadObject(*read, native), native.size());
        else if (reader == 1)
            EXPECT_EQ(ReadSwapped(*read, swapped), swapped.size());
        else
            ReadObjectSafe(*read, tree, native);
        EXPECT_STREQ(read->GetName(), "Particles");

        // Stops the test here if the count is wrong, because the lines below index the kernels
        // directly.
        ASSERT_EQ(read->GetKernels().size(), 2u);
        const ComputeShaderKernel& k = read->GetKernels()[0];
        EXPECT_STREQ(k.name.GetName(), "Simulate");
        ExpectSameResources(k.cbs, simulate.cbs);
        ExpectSameResources(k.textures, simulate.textures);
        ASSERT_EQ(k.builtinSamplers.size(), 1u);
        EXPECT_EQ(k.builtinSamplers[0].sampler, 3);
        EXPECT_EQ(k.builtinSamplers[0].bindPoint, 1);
        ExpectSameResources(k.inBuffers, simulate.inBuffers);
        ExpectSameResources(k.outBuffers, simulate.outBuffers);
        EXPECT_EQ(std::string(k.code.begin(), k.code.end()), "main\n");
        EXPECT_STREQ(read->GetKernels()[1].name.GetName(), "Clear");
        ExpectSameResources(read->GetKernels()[1].outBuffers, clear.outBuffers);

        ASSERT_EQ(read->GetConstantBuffers().size(), 2u);
        const ComputeShaderParam& p = read->GetConstantBuffers()[0].params[1];
        EXPECT_STREQ(p.name.GetName(), "_Gravity");
        EXPECT_EQ(p.offset, 16);
        EXPECT_EQ(p.type, 1);
        EXPECT_EQ(p.arraySize, 2);
        EXPECT_EQ(p.rowCount, 1);
        EXPECT_EQ(p.colCount, 4);
        EXPECT_EQ(read->GetConstantBuffers()[1].byteSize, 16);
        EXPECT_EQ(read->GetConstantBuffers()[1].params[0].offset, 12);

        // The shadow holds the buffers one after another, zeroed and clean.
        EXPECT_EQ(read->GetConstantBufferShadowSize(), 64u);
        // Params takes 48 bytes, so Globals starts at 48, and 48 + 16 gives the total of 64.
        EXPECT_EQ(read->GetConstantBufferOffset(1), 48u);
        EXPECT_EQ(read->GetConstantBufferSize(1), 16u);
        EXPECT_EQ(read->GetDirtyMask(), 0u);
    }
    EXPECT_TRUE(CapturedLog().empty());
}

// Covers a shader without kernels, a repeated name and an unknown one. With kernels A, B, A the
// name A must answer 0, not 2.
TEST_F(ComputeShaderTest, FindKernelTakesTheFirstOfANameAndMinusOneForNone)
{
    ComputeShader* empty = Make();
    empty->FinishLoading(kDidLoadFromDisk);
    // The result is unsigned, so it is cast before the comparison: the "none" value has all bits
    // set and reads as -1. The empty name gets no special treatment.
    for (const char* name : {"CSMain", "", "Clear"})
        EXPECT_EQ(int(empty->FindKernel(FastPropertyName(name))), -1) << name;

    ComputeShader* shader = Make();
    shader->GetKernelsForWriting() = {Kernel("A"), Kernel("B"), Kernel("A")};
    shader->FinishLoading(kDidLoadFromDisk);
    EXPECT_EQ(shader->FindKernel(FastPropertyName("A")), 0u);
    EXPECT_EQ(shader->FindKernel(FastPropertyName("B")), 1u);
    EXPECT_EQ(shader->FindKernel(FastPropertyName("C")), ComputeShader::kNoKernel);
}

// Setting a parameter walks the buffers in order and stops at the first one where the value would
// not fit. For four bytes of _Scale: A ends at 8 of 16, B at exactly 16, C would end at 18 and
// stops the walk, so D is not reached although it has room.
TEST_F(ComputeShaderTest, ParametersAreWrittenIntoEveryBufferThatFitsThemUntilOneDoesNot)
{
    ComputeShader* shader = Make();
    // _Scale sits in buffers 0, 1 and 3; in buffer 2 it would end past the buffer.
    shader->GetConstantBuffersForWriting() = {
        Buffer("A", 16, {Param("_Scale", 4)}),
        Buffer("B", 16, {Param("_Other", 0), Param("_Scale", 12)}),  // ends exactly at the buffer's end
        Buffer("C", 16, {Param("_Scale", 14)}),
        Buffer("D", 16, {Param("_Scale", 0)}),
    };
    // Must follow the filling of the tables, because it lays out the shadow from them: A starts at
    // 0, B at 16, C at 32 and D at 48.
    shader->FinishLoading(kDidLoadFromDisk);

    const float two = 2.0f;
    shader->SetValueParam(FastPropertyName("_Scale"), 4, &two);
    // One bit per buffer written: bits 0 and 1 stand for A and B.
    EXPECT_EQ(shader->GetDirtyMask(), 0x3u);
    EXPECT_EQ(FloatAt(*shader, 4), 2.0f);
    EXPECT_EQ(FloatAt(*shader, 16 + 12), 2.0f);
    // C's last four bytes, 44 to 47. A write at offset 14 would have begun at byte 46 and so would
    // show here, and its other half would have spilled into D.
    EXPECT_EQ(FloatAt(*shader, 32 + 12), 0.0f) << "the buffer it does not fit is untouched";
    EXPECT_EQ(FloatAt(*shader, 48), 0.0f) << "later buffers are untouched";

    // An int of the same bits stores the same bytes; a name no buffer has changes nothing.
    int bits;
    std::memcpy(&bits, &two, 4);
    const float four[4] = {1, 2, 3, 4};
    // Sixteen bytes from B's start fill 16 to 31, so the fourth float lands at 28, where _Scale
    // lives. Only the size passed in counts, not what the parameter was declared as. B was already
    // dirty, so the mask stays the same.
    shader->SetValueParam(FastPropertyName("_Other"), 16, four);
    EXPECT_EQ(shader->GetDirtyMask(), 0x3u);
    EXPECT_EQ(FloatAt(*shader, 16), 1.0f);
    EXPECT_EQ(FloatAt(*shader, 28), 4.0f) << "the vector overwrote _Scale";
    shader->SetValueParam(FastPropertyName("_Scale"), 4, &bits);
    EXPECT_EQ(FloatAt(*shader, 28), 2.0f);
    shader->SetValueParam(FastPropertyName("_Missing"), 4, &bits);
    EXPECT_EQ(shader->GetDirtyMask(), 0x3u);

    // Loading again starts from a zeroed, clean shadow.
    shader->FinishLoading(kDidLoadFromDisk);
    EXPECT_EQ(shader->GetDirtyMask(), 0u);
    EXPECT_EQ(FloatAt(*shader, 4), 0.0f);
}

// Each case starts from a valid record, breaks one thing, and expects the reader to refuse the
// whole shader with one error that names it.
TEST_F(ComputeShaderTest, RecordsThatDoNotFitTheTablesAreRefusedNamingTheFault)
{
    // The fault is a piece of the expected log text and also labels the case in failure output.
    // The lambdas capture nothing, which is what lets them convert to plain function pointers.
    struct Case
    {
        const char* fault;
        void (*damage)(ComputeShader&);
    };
    // The sizes cover both ends of the range: a negative one, and the largest int, where adding
    // any further positive size would overflow a signed sum.
    const Case cases[] = {
        {"17 constant buffers",
         [](ComputeShader& s) { s.GetConstantBuffersForWriting().resize(17, Buffer("B", 16, {})); }},
        {"kernel \"K\" has 17 entries in \"textures\"",
         [](ComputeShader& s) { s.GetKernelsForWriting()[0].textures.resize(17, Resource("_T", 0)); }},
        {"kernel \"K\" has 17 entries in \"builtinSamplers\"",
         [](ComputeShader& s) { s.GetKernelsForWriting()[0].builtinSamplers.resize(17); }},
        {"kernel \"K\" has 17 entries in \"outBuffers\"",
         [](ComputeShader& s) { s.GetKernelsForWriting()[0].outBuffers.resize(17, Resource("_O", 0)); }},
        {"constant buffer \"Params\" has a byte size of -16",
         [](ComputeShader& s) { s.GetConstantBuffersForWriting()[0].byteSize = -16; }},
        {"constant buffer \"Params\" has a byte size of 2147483647",
         [](ComputeShader& s) { s.GetConstantBuffersForWriting()[0].byteSize = 2147483647; }},
        {"parameter \"_Scale\" of constant buffer \"Params\" has a negative offset (-4)",
         [](ComputeShader& s) { s.GetConstantBuffersForWriting()[0].params[0].offset = -4; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fault);
        ComputeShader* stored = Make("Broken");
        ComputeShaderKernel kernel = Kernel("K");
        kernel.outBuffers = {Resource("_O", 0)};
        stored->GetKernelsForWriting() = {kernel};
        stored->GetConstantBuffersForWriting() = {Buffer("Params", 16, {Param("_Scale", 0)})};
        c.damage(*stored);
        // The damage is written out as it stands, so the fault is met by the reader and not by the
        // writer.
        const ByteVector bytes = WriteObject(*stored);

        // Capturing starts after the broken record is written, so the single message counted below
        // comes from reading or from finishing the load.
        StartLogCapture();
        ComputeShader* read = Make("");
        EXPECT_EQ(ReadObject(*read, bytes), bytes.size()) << "the whole record is consumed";
        read->FinishLoading(kDidLoadFromDisk);
        ASSERT_EQ(CapturedLog().size(), 1u) << "refused once, not again when it finishes loading";
        EXPECT_EQ(CapturedLog()[0].type, LogType_Error);
        EXPECT_NE(CapturedLog()[0].text.find("ComputeShader \"Broken\" cannot be loaded: "), std::string::npos)
            << CapturedLog()[0].text;
        EXPECT_NE(CapturedLog()[0].text.find(c.fault), std::string::npos) << CapturedLog()[0].text;
        // A refused shader is left empty rather than half filled. Lookups and parameter writes on
        // it must still work and do nothing: no kernel is found and no buffer becomes dirty.
        EXPECT_TRUE(read->GetKernels().empty());
        EXPECT_TRUE(read->GetConstantBuffers().empty());
        EXPECT_EQ(read->GetConstantBufferShadowSize(), 0u);
        EXPECT_EQ(int(read->FindKernel(FastPropertyName("K"))), -1);
        const float value = 1.0f;
        read->SetValueParam(FastPropertyName("_Scale"), 4, &value);
        EXPECT_EQ(read->GetDirtyMask(), 0u);
    }
}
