// A camera's frame through the render loops at scale: 100, 1,000 and 10,000
// lit cubes of one material (a GLSL forward-base pass) and one directional
// light, culled and drawn by the forward loop, in frames per second, with the
// build settings' dynamic batching on (a game's default: runs of cubes reach
// the device as merged batches) and without build settings (one draw each). The peer
// draws the same cubes with the same program text as plain GL calls in a loop
// (per cube: the model-view matrix, the object-to-world uniform, one
// glDrawElements), the physical limit of this renderer. Runs on a headless
// llvmpipe context into a small render surface.

#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/Rendering/CubeScene.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/Rendering/PlainGLProgram.h"
#include "bench/GraphicsDevice/GLBenchTarget.h"
#include "bench/Rendering/PlainGLCube.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Times the same grid of cubes drawn two ways, through the engine's camera and through raw GL
// calls, and reports how the two compare. One Engine, built on first use and shared by both
// benchmarks, holds the GL context, the scene and the camera; the raw path borrows that context
// and the camera's view and projection matrices. Since both paths change one context, the raw
// benchmark invalidates the device's state before and after its drawing. GridPosition gives both
// paths the same cube places, and main pairs the results by benchmark name.
constexpr int kTargetSize = 128;

// The normal goes in with w = 0, so the world matrix turns it without moving it. With the light at
// (0, 0, -1) and a normal of (0, 0, -1), lambert is 1 and the colour (0.8, 0.4, 0.2) comes out as
// (1.6, 0.8, 0.4) before any clamping.
const char* const kProgram =
    "uniform vec4 _Color;\nuniform mat4 _Object2World;\nuniform vec4 _WorldSpaceLightPos0;\n"
    "uniform vec4 _LightColor0;\nvarying vec3 worldNormal;\n"
    "#ifdef VERTEX\nvoid main() {\n  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
    "  worldNormal = (_Object2World * vec4(gl_Normal, 0.0)).xyz;\n}\n#endif\n"
    "#ifdef FRAGMENT\nvoid main() {\n"
    "  float lambert = max(0.0, dot(normalize(worldNormal), _WorldSpaceLightPos0.xyz));\n"
    "  gl_FragColor = vec4(_Color.rgb * _LightColor0.rgb * (lambert * 2.0), 1.0);\n}\n#endif\n";

// Puts kProgram inside a quoted string of the shader script, so the program text must hold no
// double quote. The five braces at the end close SubProgram, Program, Pass, SubShader and Shader.
// The default of _Color is the colour BM_PlainGLFrame sets by hand; the two must change together.
std::string ShaderText()
{
    return std::string("Shader \"Bench/Lit\" { Properties { _Color (\"Color\", Color) = (0.8, 0.4, 0.2, 1) }\n"
                       "SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass { Tags { \"LightMode\" = "
                       "\"ForwardBase\" }\nProgram \"vp\" { SubProgram \"opengl \" {\n\"!!GLSL\n") +
           kProgram + "\"\n} } } } }";
}

// Cube i of count on a square grid in front of the camera.
Vector3f GridPosition(int i, int count)
{
    // The smallest side whose square holds count: 1,000 gives 32, since 31 * 31 is only 961. The
    // spacing is then 40 / 32 = 1.25, which puts cube 0 at (-20, -20) and cube 999 (column 7, row
    // 31) at (-11.25, 18.75). More cubes make a denser grid, not a wider one.
    int side = 1;
    while (side * side < count)
        ++side;
    const float spacing = 40.0f / float(side);
    return Vector3f((float(i % side) - 0.5f * float(side)) * spacing, (float(i / side) - 0.5f * float(side)) * spacing,
                    0.0f);
}

struct Engine
{
    GLBenchTarget target{kTargetSize};
    Shader* shader = nullptr;
    Material* material = nullptr;
    Mesh* mesh = nullptr;
    Camera* camera = nullptr;
    BuildSettings* buildSettings = nullptr;
    std::vector<GameObject*> cubes;
    std::vector<GameObject*> others;

    Engine()
    {
        // Without a device the pointers below stay null, so the benchmarks test target.device
        // before they touch the shader or the camera.
        if (!target.device)
            return;
        StartRenderingScene();
        SetGfxDevice(target.device.get());
        GetRenderManager().SetWindowRect(Rectf(0, 0, float(kTargetSize), float(kTargetSize)));
        buildSettings = CreateManagerInSlot<BuildSettings>(kManagerSlotBuildSettings);

        shader = static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        const std::string text = ShaderText();
        shader->SetScriptChecked(EngineString(text.c_str()), false);
        material = Material::CreateMaterial(shader, kHideAndDontSave);

        mesh = MakeCubeMesh();

        GameObject* eye = NewSceneObject<GameObject>();
        eye->AttachComponent(*NewSceneObject<Transform>());
        camera = NewSceneObject<Camera>();
        eye->AttachComponent(*camera);
        eye->Activate();
        // The grid lies in the plane z = 0 and its centres reach 20 units from the middle. If a
        // move of the camera pushes cubes out of view, BM_CameraFrame's check of the visible count
        // fails.
        eye->GetTransform().SetPosition(Vector3f(0, 0, -40));
        camera->SetClearFlags(kCameraClearSolidColor);
        camera->SetRenderingPath(kRenderingPathForward);
        others.push_back(eye);

        GameObject* sun = NewSceneObject<GameObject>();
        sun->AttachComponent(*NewSceneObject<Transform>());
        Light* light = NewSceneObject<Light>();
        light->SetType(kLightDirectional);
        sun->AttachComponent(*light);
        sun->Activate();
        others.push_back(sun);
    }

    // Replaces the whole grid. The list is cleared after the old cubes are destroyed, so no
    // pointer to them remains; a count of 0 just empties it.
    void SetCubeCount(int count)
    {
        for (GameObject* cube : cubes)
            DestroyObjectImmediateChecked(cube, false);
        cubes.clear();
        for (int i = 0; i < count; ++i)
            cubes.push_back(&AddCubeObject(*mesh, *material, GridPosition(i, count)));
        UpdateAllRenderersForFrame();
    }

    // One frame of the camera: cull, then the render loop.
    int RenderFrame()
    {
        UpdateAllRenderersForFrame();
        target.device->SetViewport(0, 0, kTargetSize, kTargetSize);
        // Fresh results for each frame, so every timed iteration pays for culling as well as
        // drawing.
        CameraCullResults results;
        camera->Cull(results);
        camera->Render(results, 0);
        return int(results.visibleNodes.size());
    }
};

Engine& GetEngine()
{
    static Engine engine;
    return engine;
}

void BM_CameraFrame(benchmark::State& state)
{
    Engine& engine = GetEngine();
    if (!engine.target.device || !engine.shader->IsSupported())
    {
        state.SkipWithError("no OpenGL context or no GLSL");
        return;
    }
    const int count = int(state.range(0));
    // Without build settings the mesh renderers draw each cube alone.
    SetManagerInSlot(kManagerSlotBuildSettings, state.range(1) ? engine.buildSettings : nullptr);
    engine.SetCubeCount(count);
    // An untimed frame that also checks the workload. After SkipWithError the timed loop runs no
    // iterations, but the function carries on, so the cubes are still removed and the build
    // settings put back.
    if (engine.RenderFrame() != count)
        state.SkipWithError("not every cube is visible");
    for (auto _ : state)
        engine.RenderFrame();
    g_GL.Finish();
    // The 1.0 is multiplied by the iterations and divided by the measured time: 200 frames in 2
    // seconds give 100.
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    engine.SetCubeCount(0);
    // The engine outlives this run, so a run without batching must not leave the slot null.
    SetManagerInSlot(kManagerSlotBuildSettings, engine.buildSettings);
}
BENCHMARK(BM_CameraFrame)
    ->ArgNames({"cubes", "batching"})
    ->ArgsProduct({{100, 1000, 10000}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The physical limit: the same cubes, program and matrices as plain GL calls.
struct PlainGL
{
    GLhandleARB program = 0;
    // GL's own value for "no such uniform"; setting a uniform at -1 is ignored without an error.
    GLint object2World = -1, color = -1, lightPos = -1, lightColor = -1;
    GLuint buffers[2] = {};
    GLsizei indexCount = 0;

    bool Build()
    {
        // A nonzero program marks the whole build as done, so the later cube counts reuse the
        // program and buffers.
        if (program)
            return true;
        program = LinkPlainGLProgram(kProgram);
        object2World = g_GL.GetUniformLocationARB(program, "_Object2World");
        color = g_GL.GetUniformLocationARB(program, "_Color");
        lightPos = g_GL.GetUniformLocationARB(program, "_WorldSpaceLightPos0");
        lightColor = g_GL.GetUniformLocationARB(program, "_LightColor0");

        g_GL.GenBuffersARB(2, buffers);
        indexCount = UploadPlainGLCube(buffers);
        return true;
    }
};

void BM_PlainGLFrame(benchmark::State& state)
{
    Engine& engine = GetEngine();
    if (!engine.target.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    static PlainGL gl;
    gl.Build();
    const int count = int(state.range(0));
    std::vector<Matrix4x4f> worlds(size_t(count), Matrix4x4f::identity);
    for (int i = 0; i < count; ++i)
        worlds[size_t(i)].SetTranslate(GridPosition(i, count));
    const Matrix4x4f view = engine.camera->GetWorldToCameraMatrix();
    const Matrix4x4f projection = engine.camera->GetProjectionMatrix();
    // The device's state is left alone afterwards: the engine's frames come first.
    engine.target.device->InvalidateState();
    for (auto _ : state)
    {
        g_GL.Viewport(0, 0, kTargetSize, kTargetSize);
        // Has to come before the clear, which obeys the depth mask, the colour mask and the
        // scissor test.
        SetPlainGLCubeState();
        g_GL.ClearColor(0.2f, 0.3f, 0.5f, 1.0f);
        g_GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The uniform calls below write to the program in use, so it is bound first.
        g_GL.UseProgramObjectARB(gl.program);
        const float colorValue[4] = {0.8f, 0.4f, 0.2f, 1.0f}, light[4] = {0, 0, -1, 0}, white[4] = {1, 1, 1, 1};
        g_GL.Uniform4fvARB(gl.color, 1, colorValue);
        g_GL.Uniform4fvARB(gl.lightPos, 1, light);
        g_GL.Uniform4fvARB(gl.lightColor, 1, white);
        g_GL.MatrixMode(GL_PROJECTION);
        g_GL.LoadMatrixf(projection.GetPtr());
        DrawPlainGLCubes(gl.buffers, gl.indexCount, view, worlds, gl.object2World);
    }
    g_GL.Finish();
    g_GL.UseProgramObjectARB(0);
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    engine.target.device->InvalidateState();
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainGLFrame)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Each entry names a measured run, the run it is compared with and a description. The names
    // must match the registered ones exactly: ArgNames puts "cubes:" and "batching:" into the
    // camera's names, while the plain GL runs carry the bare number.
    const int result = RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_CameraFrame/cubes:100/batching:1", "BM_PlainGLFrame/100", "the same cubes drawn with plain GL calls"},
         {"BM_CameraFrame/cubes:1000/batching:1", "BM_PlainGLFrame/1000", "the same cubes drawn with plain GL calls"},
         {"BM_CameraFrame/cubes:10000/batching:1", "BM_PlainGLFrame/10000", "the same cubes drawn with plain GL calls"},
         {"BM_CameraFrame/cubes:100/batching:1", "BM_CameraFrame/cubes:100/batching:0", "the same frame drawn one cube at a time"},
         {"BM_CameraFrame/cubes:1000/batching:1", "BM_CameraFrame/cubes:1000/batching:0", "the same frame drawn one cube at a time"},
         {"BM_CameraFrame/cubes:10000/batching:1", "BM_CameraFrame/cubes:10000/batching:0", "the same frame drawn one cube at a time"}});
    Engine& engine = GetEngine();
    engine.SetCubeCount(0);
    // The static engine, with the target that holds the device, is destroyed only after main
    // returns, so the global device is cleared while it still exists.
    SetGfxDevice(nullptr);
    return result;
}
