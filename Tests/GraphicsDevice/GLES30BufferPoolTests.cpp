// The OpenGL ES 3.0 device's buffer pool on a Mesa ES 3 context: buffers
// kept from reuse while the GPU may read them, the size rule of reuse,
// release order, pruning of idle buffers by size, uploads that make storage,
// forgetting everything after a lost context, and bindings outside the table.

#include "Runtime/GraphicsDevice/GLES/DataBufferGLES30.h"
#include "Tests/GraphicsDevice/GLESTestContext.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace gles;

namespace
{
// Checks when the shared buffer pool reuses, prunes or forgets GL buffers, and which GL calls that
// costs. The entry points are global function pointers, so the fixture swaps three of them for
// wrappers that count and then forward to the real function. Before each test it empties the pool,
// saves the real pointers and zeroes the counters; afterwards it hands back the held buffers,
// restores the pointers and empties the pool again. The tests acquire, fill and release buffers,
// advance frames, and compare pointers and counts.
int s_BufferDataCalls = 0;
int s_BufferSubDataCalls = 0;
int s_DeleteBuffersCalls = 0;
// Null until a SetUp has got past its context check, which is what TearDown tests before
// restoring.
PFNGLBUFFERDATAPROC s_RealBufferData = nullptr;
PFNGLBUFFERSUBDATAPROC s_RealBufferSubData = nullptr;
PFNGLDELETEBUFFERSPROC s_RealDeleteBuffers = nullptr;
void GL_APIENTRY CountBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    ++s_BufferDataCalls;
    s_RealBufferData(target, size, data, usage);
}
void GL_APIENTRY CountBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
{
    ++s_BufferSubDataCalls;
    s_RealBufferSubData(target, offset, size, data);
}
void GL_APIENTRY CountDeleteBuffers(GLsizei count, const GLuint* names)
{
    // Counts buffer names, not calls: one call deleting three buffers adds 3.
    s_DeleteBuffersCalls += count;
    s_RealDeleteBuffers(count, names);
}

class GLES30BufferPoolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A failure leaves SetUp here, before the pointers are saved, yet TearDown still runs.
        ASSERT_TRUE(m_Context.Ready()) << m_Context.Problem();
        StartLogCapture();
        // Each test starts from an empty pool.
        Pool().InvalidateAll();
        s_RealBufferData = glBufferData;
        s_RealBufferSubData = glBufferSubData;
        s_RealDeleteBuffers = glDeleteBuffers;
        glBufferData = CountBufferData;
        glBufferSubData = CountBufferSubData;
        glDeleteBuffers = CountDeleteBuffers;
        s_BufferDataCalls = s_BufferSubDataCalls = s_DeleteBuffersCalls = 0;
    }
    void TearDown() override
    {
        // Held buffers go back first, so that the InvalidateAll below finds them in the pool.
        for (DataBufferGLES30* buffer : m_Held)
            Pool().ReleaseBuffer(buffer);
        if (s_RealBufferData)
        {
            glBufferData = s_RealBufferData;
            glBufferSubData = s_RealBufferSubData;
            glDeleteBuffers = s_RealDeleteBuffers;
        }
        Pool().InvalidateAll();
    }
    static BufferManagerGLES30& Pool() { return GetBufferManagerGLES30(); }
    // A buffer the test holds until its end.
    DataBufferGLES30* Take(int size, unsigned binding)
    {
        // A held buffer stays out of the pool until TearDown, so two calls never return the same
        // one and tests can compare pointers.
        m_Held.push_back(Pool().AcquireBuffer(size, binding));
        return m_Held.back();
    }
    // A buffer of the size, drawn from this frame, handed back.
    static DataBufferGLES30* ReleasedAfterDraw(int size, unsigned binding = kDataBufferDynamicVertex)
    {
        DataBufferGLES30* buffer = Pool().AcquireBuffer(size, binding);
        buffer->RecreateEmpty(size);
        buffer->RecordRender();  // pooled from here on: the pool frees it
        Pool().ReleaseBuffer(buffer);
        // The pool owns the buffer again; callers use the pointer only to compare it with a later
        // one.
        return buffer;
    }

    // Built before SetUp and destroyed after TearDown, so the pool's GL calls in both have a
    // context.
    GLESTestContext m_Context{3};
    std::vector<DataBufferGLES30*> m_Held;
};
} // namespace

TEST_F(GLES30BufferPoolTest, ABufferDrawnFromComesBackTwoFramesLater)
{
    // Drawn in frame N, the buffer is still pending in N+1, where an equal request gets a
    // different one. In N+2 it has become free and is handed out.
    DataBufferGLES30* drawn = ReleasedAfterDraw(256);
    EXPECT_EQ(Pool().GetPendingCount(), 1u);
    Pool().AdvanceFrame();
    EXPECT_NE(Take(256, kDataBufferDynamicVertex), drawn) << "one frame later";
    Pool().AdvanceFrame();
    EXPECT_EQ(Pool().GetPendingCount(), 0u);
    EXPECT_EQ(Take(256, kDataBufferDynamicVertex), drawn);
    EXPECT_EQ(drawn->GetTarget(), GLenum(GL_ARRAY_BUFFER));
    EXPECT_EQ(drawn->GetUsage(), GLenum(GL_DYNAMIC_DRAW));
}

TEST_F(GLES30BufferPoolTest, ReuseTakesLessThanTwiceTheSizeInReleaseOrder)
{
    Pool().AdvanceFrame();
    Pool().AdvanceFrame();
    auto freeBuffer = [](int size) {
        DataBufferGLES30* buffer = Pool().AcquireBuffer(size, kDataBufferStaticIndex);
        buffer->RecreateEmpty(size);
        Pool().ReleaseBuffer(buffer);  // never drawn: free at once
        return buffer;
    };
    // For a request of 100 the limit is 200, exclusive: a free buffer of 200 is passed over, while
    // one of 199 is taken.
    DataBufferGLES30* twice = freeBuffer(200);
    EXPECT_NE(Take(100, kDataBufferStaticIndex), twice);
    DataBufferGLES30* below = freeBuffer(199);
    EXPECT_EQ(Take(100, kDataBufferStaticIndex), below);
    // Another binding's free buffer is never handed out.
    EXPECT_NE(Take(200, kDataBufferStaticVertex), twice);

    // Both are acquired before either is released, which makes them distinct. The free buffer of
    // 200 cannot interfere, as it is not below 2 × 64 = 128.
    DataBufferGLES30* first = Pool().AcquireBuffer(64, kDataBufferStaticIndex);
    DataBufferGLES30* second = Pool().AcquireBuffer(64, kDataBufferStaticIndex);
    first->RecreateEmpty(64);
    second->RecreateEmpty(64);
    Pool().ReleaseBuffer(first);
    Pool().ReleaseBuffer(second);
    EXPECT_EQ(Take(64, kDataBufferStaticIndex), first);
    EXPECT_EQ(Take(64, kDataBufferStaticIndex), second);
}

TEST_F(GLES30BufferPoolTest, LargeIdleBuffersArePrunedSooner)
{
    // Both last drawn 9 frames before the next tenth frame.
    while (Pool().GetFrame() % 10 != 1)
        Pool().AdvanceFrame();
    // Drawn in a frame ending in 1, both buffers are free by the one ending in 9, with nothing
    // deleted. The step to the next multiple of ten prunes the 600000-byte buffer and keeps the
    // 1000-byte one, though both have been idle equally long.
    ReleasedAfterDraw(600000);
    ReleasedAfterDraw(1000);
    while (Pool().GetFrame() % 10 != 9)
        Pool().AdvanceFrame();
    EXPECT_EQ(Pool().GetFreeCount(kDataBufferDynamicVertex), 2u);
    EXPECT_EQ(s_DeleteBuffersCalls, 0);
    Pool().AdvanceFrame();
    EXPECT_EQ(Pool().GetFreeCount(kDataBufferDynamicVertex), 1u);
    EXPECT_EQ(s_DeleteBuffersCalls, 1);
    EXPECT_EQ(Take(1000, kDataBufferDynamicVertex)->GetSize(), 1000);
}

TEST_F(GLES30BufferPoolTest, UploadsMakeStorageInOneCallOnlyForTheWholeBuffer)
{
    const std::vector<uint8_t> bytes(64, 7);
    DataBufferGLES30* whole = Take(64, kDataBufferStaticVertex);
    // Covers all 64 bytes, so a single glBufferData both makes the storage and fills it.
    whole->Upload(0, 64, bytes.data());
    EXPECT_EQ(s_BufferDataCalls, 1);
    EXPECT_EQ(s_BufferSubDataCalls, 0);
    EXPECT_TRUE(whole->HasStorage());

    DataBufferGLES30* part = Take(64, kDataBufferStaticVertex);
    // Covers bytes 16 to 47 only: glBufferData makes the storage, then glBufferSubData writes the
    // part. The counters run on from the first upload, hence 2 and 1.
    part->Upload(16, 32, bytes.data());
    EXPECT_EQ(s_BufferDataCalls, 2);
    EXPECT_EQ(s_BufferSubDataCalls, 1);
    // What was written reads back through a map.
    const uint8_t* mapped = static_cast<const uint8_t*>(whole->Map(0, 64, GL_MAP_READ_BIT));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped[63], 7);
    whole->Unmap();
}

TEST_F(GLES30BufferPoolTest, ALostContextForgetsPooledBuffersWithoutGLCalls)
{
    ReleasedAfterDraw(128);
    Pool().AdvanceFrame();
    Pool().AdvanceFrame();
    // The 128-byte buffer is free by now and this one is still pending, so InvalidateAll has both
    // kinds to forget. It must not delete their names, which went with the lost context.
    ReleasedAfterDraw(256);
    Pool().InvalidateAll();
    EXPECT_EQ(Pool().GetPendingCount(), 0u);
    EXPECT_EQ(Pool().GetFreeCount(kDataBufferDynamicVertex), 0u);
    EXPECT_EQ(s_DeleteBuffersCalls, 0);
}

TEST_F(GLES30BufferPoolTest, ABindingOutsideTheTableIsLoggedAndStillUsable)
{
    // Binding 7 has no table entry. Target and usage are each logged and fall back to the values
    // checked below.
    DataBufferGLES30* buffer = Take(32, 7);
    EXPECT_TRUE(LogContains("ERROR: Invalid DataBufferGLES30 binding: 7"));
    EXPECT_TRUE(LogContains("ERROR: Invalid DataBufferGLES30 usage: 7"));
    EXPECT_EQ(buffer->GetTarget(), GLenum(GL_COPY_WRITE_BUFFER));
    EXPECT_EQ(buffer->GetUsage(), GLenum(GL_DYNAMIC_DRAW));
    const uint32_t word = 0x12345678;
    buffer->RecreateEmpty(32);
    // Four bytes at offset 4 are the second 32-bit word, read back as mapped[1].
    buffer->Upload(4, 4, &word);
    const uint32_t* mapped = static_cast<const uint32_t*>(buffer->Map(0, 32, GL_MAP_READ_BIT));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped[1], word);
    buffer->Unmap();
}
