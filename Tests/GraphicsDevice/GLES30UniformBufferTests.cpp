// The OpenGL ES 3.0 device's uniform blocks on a Mesa ES 3 context: one
// buffer per block name and size, uploads only when a value changed, binding
// only where a block of the current program sits, and blocks that a packed
// 16-bit key would have mixed up kept apart.

#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/UniformBufferSet.h"
#include "Tests/GraphicsDevice/GLESTestContext.h"

#include <gtest/gtest.h>

#include <vector>

using namespace gles;

namespace
{
std::vector<GLsizeiptr> s_Uploads;
std::vector<GLuint> s_Bindings;
PFNGLBUFFERDATAPROC s_RealBufferData = nullptr;
PFNGLBINDBUFFERBASEPROC s_RealBindBufferBase = nullptr;
void GL_APIENTRY RecordBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    if (data)
        s_Uploads.push_back(size);
    s_RealBufferData(target, size, data, usage);
}
void GL_APIENTRY RecordBindBufferBase(GLenum target, GLuint index, GLuint buffer)
{
    s_Bindings.push_back(index);
    s_RealBindBufferBase(target, index, buffer);
}

class GLES30UniformBufferTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Context.Ready()) << m_Context.Problem();
        InstallGLES30EntryPoints();
        s_RealBufferData = glBufferData;
        glBufferData = RecordBufferData;
        GLESExtensionFunctions& f = GetGLESExtensionFunctions();
        ASSERT_NE(f.glBindBufferBase, nullptr);
        s_RealBindBufferBase = f.glBindBufferBase;
        f.glBindBufferBase = RecordBindBufferBase;
        s_Uploads.clear();
        s_Bindings.clear();
    }
    void TearDown() override
    {
        m_Set.Clear();
        if (s_RealBufferData)
            glBufferData = s_RealBufferData;
        if (s_RealBindBufferBase)
            GetGLESExtensionFunctions().glBindBufferBase = s_RealBindBufferBase;
    }

    GLESTestContext m_Context{3};
    UniformBufferSet m_Set;
};
} // namespace

TEST_F(GLES30UniformBufferTest, BlocksShareABufferByNameAndSize)
{
    const int transform = m_Set.CreateBuffer(17, 128);
    EXPECT_EQ(m_Set.CreateBuffer(17, 128), transform) << "a second program's block of the same layout";
    const int larger = m_Set.CreateBuffer(17, 192);
    EXPECT_NE(larger, transform);
    EXPECT_EQ(m_Set.GetBufferCount(), 2u);
    EXPECT_NE(m_Set.GetGLName(transform), m_Set.GetGLName(larger));
    EXPECT_EQ(m_Set.FindBuffer(17, -1, 64), -1);
    // Packed as name | size << 16, these two would have been one key.
    const int wideName = m_Set.CreateBuffer(65536 + 5, 16);
    const int wideSize = m_Set.CreateBuffer(5, 16 + 1);
    EXPECT_NE(wideName, wideSize);
    EXPECT_EQ(m_Set.GetBufferCount(), 4u);
}

TEST_F(GLES30UniformBufferTest, OnlyChangedValuesUploadAndOnlyBoundBlocksBind)
{
    const int index = m_Set.CreateBuffer(3, 128);
    const int unbound = m_Set.CreateBuffer(4, 16);
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = float(i);
    EXPECT_EQ(m_Set.FindBuffer(3, 2, 128), index);
    m_Set.SetData(index, 64, matrix, 64);
    m_Set.Commit();
    // Both were new (dirty); only the bound one is bound, at its binding point.
    EXPECT_EQ(s_Uploads, (std::vector<GLsizeiptr>{128, 16}));
    EXPECT_EQ(s_Bindings, (std::vector<GLuint>{2}));
    EXPECT_FALSE(m_Set.IsDirty(index));

    // The same 64 bytes again: clean, nothing uploaded, still bound.
    s_Uploads.clear();
    s_Bindings.clear();
    m_Set.SetData(index, 64, matrix, 64);
    EXPECT_FALSE(m_Set.IsDirty(index));
    m_Set.Commit();
    EXPECT_TRUE(s_Uploads.empty());
    EXPECT_EQ(s_Bindings, (std::vector<GLuint>{2}));

    // A changed word dirties it; an unbound buffer is uploaded but not bound.
    const float one = 1.5f;
    m_Set.SetData(unbound, 4, &one, 4);
    m_Set.ResetBindings();
    s_Bindings.clear();
    m_Set.Commit();
    EXPECT_EQ(s_Uploads, (std::vector<GLsizeiptr>{16}));
    EXPECT_TRUE(s_Bindings.empty());
    EXPECT_EQ(m_Set.GetBindingIndex(index), -1);
    // A write beyond the block is not one of its values.
    m_Set.SetData(unbound, 12, matrix, 8);
    EXPECT_FALSE(m_Set.IsDirty(unbound));
}
