// What the OpenGL ES devices add to a draw: a 24-vertex cube drawn from its
// GL buffers through the device's VBO (attribute set-up, BeforeDrawCall with
// a program whose object matrix every draw uploads, statistics), against a
// plain glDrawElements loop over the same buffers and program that makes the
// same uploads (the MVP and the object matrix, computed per draw). On 2.0
// through VBOGLES20 and uniforms; on 3.0 through VBOGLES30, the buffer pool
// and a uniform block's buffer (the plain loop writes its own block buffer).
// Runs headless on llvmpipe through EGL's surfaceless platform, into a
// small render texture. Mesa gives a process one OpenGL ES version, so each
// device's pair runs on its own:
//   GLESDrawBench --benchmark_filter=GLES20    and    --benchmark_filter=GLES30

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/GraphicsDevice/GLES/DataBufferGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESLibraryLoader.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GlslGpuProgramGLES.h"
#include "Runtime/GraphicsDevice/GLES/VBOGLES20.h"
#include "Runtime/GraphicsDevice/GLES/VBOGLES30.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/GraphicsDevice/GLESBenchWindow.h"
#include "bench/GraphicsDevice/BenchCube.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace gles;

namespace
{
const char* const kObjectSpaceProgram =
    "!!GLES\nvarying lowp vec3 n;\n#ifdef VERTEX\nattribute highp vec4 _glesVertex;\nattribute highp vec3 _glesNormal;\n"
    "uniform highp mat4 glstate_matrix_mvp;\nuniform highp mat4 _Object2World;\n"
    "void main() { n = (_Object2World * vec4(_glesNormal, 0.0)).xyz; gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
    "#endif\n#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(n, 1.0); }\n#endif\n";
// The same in GLSL ES 3.00, its matrices in a uniform block.
const char* const kObjectSpaceProgram30 =
    "!!GLES3\n#version 300 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\nin highp vec3 _glesNormal;\n"
    "layout(std140) uniform _ObjectBlock { highp mat4 glstate_matrix_mvp; highp mat4 _Object2World; };\n"
    "out lowp vec3 n;\n"
    "void main() { n = (_Object2World * vec4(_glesNormal, 0.0)).xyz; gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
    "#endif\n#ifdef FRAGMENT\nin lowp vec3 n;\nout mediump vec4 _glesFragColor;\n"
    "void main() { _glesFragColor = vec4(n, 1.0); }\n#endif\n";

constexpr int kSize = 64;
constexpr int kDrawsPerIteration = 10000;

struct Fixture
{
    GLESBenchWindow window{u"GLESDrawBenchWindow", kSize};
    std::unique_ptr<GfxDeviceGLES20> device;
    RenderSurfaceHandle color;
    RenderSurfaceHandle depth;
    VBO* cube = nullptr;
    ChannelAssignments channels;
    GpuProgram* program = nullptr;
    GpuProgramCreateResult programResult;
    bool es3 = false;

    explicit Fixture(bool useES3) : es3(useES3)
    {
        // As the player does before it makes its device.
        device.reset(static_cast<GfxDeviceGLES20*>(es3 ? CreateGfxDeviceGLES30() : CreateGfxDeviceGLES20()));
        if (!device || !HasEGLContext())
        {
            device.reset();
            return;
        }
        SetGfxDevice(device.get());
        device->SetCurrentWindowSize(kSize, kSize);
        color = device->CreateRenderColorSurface(device->CreateTextureID(), kSize, kSize, 1, 0, kTexDim2D, 0, 0);
        depth = device->CreateRenderDepthSurface(0, kSize, kSize, 1, kTexDim2D, 2, 0);
        device->SetRenderTargets(1, &color, depth, 0, -1);
        device->SetViewport(0, 0, kSize, kSize);

        BenchCube mesh;
        cube = device->CreateVBO();
        cube->UpdateVertexData(mesh.VertexData());
        cube->UpdateIndexData(mesh.IndexData());
        channels.Bind(kShaderChannelVertex, 1);
        channels.Bind(kShaderChannelNormal, 3);

        InitializeShaderSystem();
        program = device->CreateGpuProgram(EngineString(es3 ? kObjectSpaceProgram30 : kObjectSpaceProgram),
                                           programResult);
        if (programResult.GetParameters())
            programResult.GetParameters()->MakeReady();
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        device->SetProjectionMatrix(identity);
        device->SetViewMatrix(identity);
    }
    bool Ready() const { return device && program && program->IsSupported() && programResult.GetParameters(); }
    unsigned VertexBuffer() const
    {
        return es3 ? static_cast<VBOGLES30*>(cube)->GetCurrentVertexBuffer()->GetName()
                   : static_cast<VBOGLES20*>(cube)->GetCurrentVertexBuffer();
    }
    unsigned IndexBuffer() const
    {
        return es3 ? static_cast<VBOGLES30*>(cube)->GetIndexBuffer()->GetName()
                   : static_cast<VBOGLES20*>(cube)->GetIndexBuffer();
    }
    void EndFrame()
    {
        // The 3.0 pool frees what the GPU is done with at each frame end.
        if (es3)
            GetBufferManagerGLES30().AdvanceFrame();
    }
    void UseProgram(bool on)
    {
        GpuProgram* programs[kShaderTypeCount] = {nullptr, on ? program : nullptr};
        const ProgramParameterLayout* layouts[kShaderTypeCount] = {nullptr, programResult.GetParameters()};
        const uint8_t* buffers[kShaderTypeCount] = {};
        device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    }
    void Release()
    {
        if (device)
        {
            if (program)
            {
                UseProgram(false);
                device->DestroyGpuProgram(program);
            }
            if (cube)
                device->DeleteVBO(cube);
            RenderSurfaceHandle back = device->GetBackBufferColorSurface();
            device->SetRenderTargets(1, &back, device->GetBackBufferDepthSurface(), 0, -1);
            device->DestroyRenderSurface(color);
            device->DestroyRenderSurface(depth);
            CleanupShaderSystem();
            SetGfxDevice(nullptr);
        }
        device.reset();
        window.Close();
    }
};

// The fixture of the OpenGL ES version this process loaded first; null for the other.
std::unique_ptr<Fixture> s_Fixture;
Fixture* GetFixture(bool es3)
{
    if (!s_Fixture && GetLoadedGLESLibraryKind() == 0)
        s_Fixture = std::make_unique<Fixture>(es3);
    return s_Fixture && s_Fixture->es3 == es3 ? s_Fixture.get() : nullptr;
}

// A world matrix per draw: a translation that walks along x.
Matrix4x4f WorldOf(int draw)
{
    Matrix4x4f world;
    world.SetIdentity();
    world.Get(0, 3) = float(draw % 7) * 0.01f;
    return world;
}

void DeviceCubeDraws(benchmark::State& state, bool es3)
{
    Fixture* found = GetFixture(es3);
    if (!found || !found->Ready())
    {
        state.SkipWithError("no OpenGL ES context or program of this version (one version per process)");
        return;
    }
    Fixture& fixture = *found;
    fixture.UseProgram(true);
    for (auto _ : state)
    {
        for (int i = 0; i < kDrawsPerIteration; ++i)
        {
            fixture.device->SetWorldMatrix(WorldOf(i).GetPtr());
            fixture.cube->DrawVBO(fixture.channels, 0, 36, kPrimitiveTriangles, 0, 24);
        }
        fixture.EndFrame();
    }
    glFinish();
    fixture.UseProgram(false);
    state.SetItemsProcessed(state.iterations() * kDrawsPerIteration);
}
void BM_GLES20_DeviceCubeDraws(benchmark::State& state)
{
    DeviceCubeDraws(state, false);
}
void BM_GLES30_DeviceCubeDraws(benchmark::State& state)
{
    DeviceCubeDraws(state, true);
}
BENCHMARK(BM_GLES20_DeviceCubeDraws);
BENCHMARK(BM_GLES30_DeviceCubeDraws);

// The same buffers and program bound by hand, the same two matrices uploaded
// per draw: as uniforms on 2.0, into a block buffer of the loop's own on 3.0.
void RawDrawElements(benchmark::State& state, bool es3)
{
    Fixture* found = GetFixture(es3);
    if (!found || !found->Ready())
    {
        state.SkipWithError("no OpenGL ES context or program of this version (one version per process)");
        return;
    }
    Fixture& fixture = *found;
    // One device draw leaves the render target bound and the attributes enabled.
    fixture.UseProgram(true);
    fixture.cube->DrawVBO(fixture.channels, 0, 36, kPrimitiveTriangles, 0, 24);
    const GLuint program = static_cast<GlslGpuProgramGLES*>(fixture.program)->GetProgram(0);
    glUseProgram(program);
    GLint mvp = -1, object = -1;
    GLuint block = 0;
    if (es3)
    {
        glGenBuffers(1, &block);
        glBindBuffer(GL_UNIFORM_BUFFER, block);
        glBufferData(GL_UNIFORM_BUFFER, 128, nullptr, GL_DYNAMIC_DRAW);
        glUniformBlockBinding(program, glGetUniformBlockIndex(program, "_ObjectBlock"), 0);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
    }
    else
    {
        mvp = glGetUniformLocation(program, "glstate_matrix_mvp");
        object = glGetUniformLocation(program, "_Object2World");
    }
    glBindBuffer(GL_ARRAY_BUFFER, fixture.VertexBuffer());
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, fixture.IndexBuffer());
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(BenchCube::Vertex), nullptr);
    glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, sizeof(BenchCube::Vertex), reinterpret_cast<const void*>(12));
    Matrix4x4f projectionView;
    projectionView.SetIdentity();
    for (auto _ : state)
        for (int i = 0; i < kDrawsPerIteration; ++i)
        {
            const Matrix4x4f world = WorldOf(i);
            Matrix4x4f product;
            MultiplyMatrices4x4(&projectionView, &world, &product);
            if (es3)
            {
                glBufferSubData(GL_UNIFORM_BUFFER, 0, 64, product.GetPtr());
                glBufferSubData(GL_UNIFORM_BUFFER, 64, 64, world.GetPtr());
            }
            else
            {
                glUniformMatrix4fv(mvp, 1, GL_FALSE, product.GetPtr());
                glUniformMatrix4fv(object, 1, GL_FALSE, world.GetPtr());
            }
            glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
        }
    glFinish();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (block)
    {
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        glDeleteBuffers(1, &block);
    }
    fixture.UseProgram(false);
    state.SetItemsProcessed(state.iterations() * kDrawsPerIteration);
}
void BM_GLES20_RawDrawElements(benchmark::State& state)
{
    RawDrawElements(state, false);
}
void BM_GLES30_RawDrawElements(benchmark::State& state)
{
    RawDrawElements(state, true);
}
BENCHMARK(BM_GLES20_RawDrawElements);
BENCHMARK(BM_GLES30_RawDrawElements);
} // namespace

int main(int argc, char** argv)
{
    const int result = RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_GLES20_DeviceCubeDraws", "BM_GLES20_RawDrawElements", "a plain glDrawElements loop"},
         {"BM_GLES30_DeviceCubeDraws", "BM_GLES30_RawDrawElements", "a plain glDrawElements loop"}});
    if (s_Fixture)
        s_Fixture->Release();
    return result;
}
