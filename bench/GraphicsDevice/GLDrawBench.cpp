// What the OpenGL device adds to a draw: a 24-vertex cube drawn from a mesh
// buffer through VBOGL (vertex input shadow, BeforeDrawCall, statistics),
// without a program and with a GLSL program whose object matrices
// BeforeDrawCall uploads per draw, against a plain glDrawElements loop over
// the same GL buffers, the physical limit, and for the program also against
// that loop making the same two matrix uploads. Runs on a headless llvmpipe
// context into a small render surface; the calls' cost on the calling thread
// is timed (the finish stays outside the loop).

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/GraphicsDevice/BenchCube.h"
#include "bench/GraphicsDevice/GLBenchTarget.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
const char* const kObjectSpaceProgram =
    "uniform mat4 _Object2World;\nuniform mat4 _World2Object;\nvarying vec3 n;\n"
    "#ifdef VERTEX\nvoid main() { n = (_World2Object * vec4(gl_Normal, 0.0)).xyz;\n"
    "  gl_Position = gl_ModelViewProjectionMatrix * (_Object2World * gl_Vertex); }\n#endif\n"
    "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(n, 1.0); }\n#endif\n";

struct Fixture : GLBenchTarget
{
    VBO* cube = nullptr;
    ChannelAssignments channels;
    GpuProgram* program = nullptr;
    GpuProgramCreateResult programResult;

    Fixture() : GLBenchTarget(64)
    {
        if (!device)
            return;

        BenchCube mesh;
        cube = device->CreateVBO();
        cube->UpdateVertexData(mesh.VertexData());
        cube->UpdateIndexData(mesh.IndexData());
        channels.Bind(kShaderChannelVertex, 1);
        channels.Bind(kShaderChannelNormal, 3);

        InitializeShaderSystem();
        program = device->CreateGpuProgram(EngineString((std::string("!!GLSL\n") + kObjectSpaceProgram).c_str()),
                                           programResult);
        if (programResult.GetParameters())
            programResult.GetParameters()->MakeReady();
    }
    // Binds the program (or none) for the draws that follow.
    bool UseProgram(bool on)
    {
        if (on && (!program || !program->IsSupported() || !programResult.GetParameters()))
            return false;
        GpuProgram* programs[kShaderTypeCount] = {nullptr, on ? program : nullptr};
        const ProgramParameterLayout* layouts[kShaderTypeCount] = {nullptr, programResult.GetParameters()};
        const uint8_t* buffers[kShaderTypeCount] = {};
        device->SetShadersThreadable(nullptr, programs, layouts, buffers);
        return true;
    }
    // Binds the program (or leaves the last one) and makes one draw, waiting
    // for it: the driver compiles its state's shaders at the first draw, which
    // stays off the clock. False, with the benchmark skipped, without a device
    // or a program.
    bool Prepare(benchmark::State& state, bool withProgram)
    {
        if (!device || (withProgram && !UseProgram(true)))
        {
            state.SkipWithError(withProgram ? "no OpenGL context or no GLSL" : "no OpenGL context");
            return false;
        }
        cube->DrawVBO(channels, 0, 36, kPrimitiveTriangles, 0, 24);
        g_GL.Finish();
        return true;
    }
    void Release()
    {
        if (device && program)
        {
            UseProgram(false);
            device->DestroyGpuProgram(program);
        }
        if (device && cube)
            device->DeleteVBO(cube);
        CleanupShaderSystem();
        GLBenchTarget::Release();
    }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

constexpr int kDrawsPerIteration = 100;

void DeviceCubeDraws(benchmark::State& state, bool withProgram)
{
    Fixture& fixture = GetFixture();
    if (!fixture.Prepare(state, withProgram))
        return;
    for (auto _ : state)
        for (int i = 0; i < kDrawsPerIteration; ++i)
            fixture.cube->DrawVBO(fixture.channels, 0, 36, kPrimitiveTriangles, 0, 24);
    g_GL.Finish();
    if (withProgram)
        fixture.UseProgram(false);
    state.SetItemsProcessed(state.iterations() * kDrawsPerIteration);
}

void BM_DeviceCubeDraws(benchmark::State& state)
{
    DeviceCubeDraws(state, false);
}
BENCHMARK(BM_DeviceCubeDraws);

// The same draws with a GLSL program bound: each uploads the world matrix and its inverse.
void BM_DeviceCubeDrawsWithProgram(benchmark::State& state)
{
    DeviceCubeDraws(state, true);
}
BENCHMARK(BM_DeviceCubeDrawsWithProgram);

// The same buffers left bound by the device's last draw: only the draw call remains.
void BM_RawDrawElements(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.Prepare(state, false))
        return;
    for (auto _ : state)
        for (int i = 0; i < kDrawsPerIteration; ++i)
            g_GL.DrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
    g_GL.Finish();
    state.SetItemsProcessed(state.iterations() * kDrawsPerIteration);
}
BENCHMARK(BM_RawDrawElements);

// The program's peer: the program the device bound, and the same two object
// matrices uploaded before every draw, as BeforeDrawCall does.
void BM_RawDrawElementsWithUploads(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.Prepare(state, true))
        return;
    const GLhandleARB program = g_GL.GetHandleARB(GL_PROGRAM_OBJECT_ARB);
    const GLint object2World = g_GL.GetUniformLocationARB(program, "_Object2World");
    const GLint world2Object = g_GL.GetUniformLocationARB(program, "_World2Object");
    if (!program || object2World < 0 || world2Object < 0)
    {
        fixture.UseProgram(false);
        state.SkipWithError("the device's program has no object matrices");
        return;
    }
    const Matrix4x4f world = Matrix4x4f::identity;
    const Matrix4x4f inverse = Matrix4x4f::identity;
    for (auto _ : state)
        for (int i = 0; i < kDrawsPerIteration; ++i)
        {
            g_GL.UniformMatrix4fvARB(object2World, 1, GL_FALSE, world.GetPtr());
            g_GL.UniformMatrix4fvARB(world2Object, 1, GL_FALSE, inverse.GetPtr());
            g_GL.DrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
        }
    g_GL.Finish();
    fixture.device->InvalidateState();
    fixture.UseProgram(false);
    state.SetItemsProcessed(state.iterations() * kDrawsPerIteration);
}
BENCHMARK(BM_RawDrawElementsWithUploads);
} // namespace

int main(int argc, char** argv)
{
    const int result = RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_DeviceCubeDraws", "BM_RawDrawElements", "a bare glDrawElements loop, without the vertex input set-up"},
         {"BM_DeviceCubeDrawsWithProgram", "BM_RawDrawElements",
          "a bare glDrawElements loop, without the vertex input set-up or the matrix uploads"},
         {"BM_DeviceCubeDrawsWithProgram", "BM_RawDrawElementsWithUploads",
          "glDrawElements with the same program and matrix uploads, without the vertex input set-up"}});
    GetFixture().Release();
    return result;
}
