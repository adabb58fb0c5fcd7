// The main directional light's shadow map of 100, 1,000 and 10,000 cube
// casters: culling the casters against the light, sorting them and drawing
// their shadow-caster passes into a 1024 x 1024 shadow map (one cascade); and
// a point light's six-face cube map of 1,000 cubes. The peers draw the same
// cubes depth-only with the same program text and the same light matrices
// into a depth texture of the same size (for the point light, a depth cube
// map face by face) as plain GL calls in a loop (per cube: the model-view
// matrix, one glDrawElements), the floor of this renderer. Runs on a headless
// llvmpipe context.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Rendering/Shadows/ShadowMaps.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Tests/Rendering/CubeScene.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/Rendering/PlainGLProgram.h"
#include "bench/GraphicsDevice/GLBenchTarget.h"
#include "bench/Rendering/PlainGLCube.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Times shadow map rendering by the engine against raw GL loops that draw the same cubes into
// depth textures. One shared Engine holds the context, a camera, a directional and a point light,
// and the last cull results. SetCubeCount must run first, since it fills those results; RenderMap
// then draws one light's map and records its size and the device's matrices. The raw benchmarks go
// through both steps before their timing starts, as they take the map size, and for the
// directional light the matrices too, from the engine. They end by restoring the GL state they
// share with it.
constexpr int kTargetSize = 128;
// A view this wide asks for a 2048 map; the quality level's resolution halves it.
constexpr float kViewSize = 512.0f;

const char* const kProgram = "uniform vec4 zarvo_LightShadowBias;\n"
                             "#ifdef VERTEX\nvoid main() {\n"
                             "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                             "  gl_Position.z += zarvo_LightShadowBias.x * gl_Position.w;\n}\n#endif\n"
                             "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(0.0); }\n#endif\n";

// The program text sits inside a quoted string and so must hold no double quote. The LightMode tag
// marks the pass as the one for shadow casters; the shader has no other pass. Five closing braces
// match SubProgram, Program, Pass, SubShader and Shader.
std::string ShaderText()
{
    return std::string("Shader \"Bench/Caster\" { SubShader { Tags { \"RenderType\" = \"Opaque\" }\n"
                       "Pass { Name \"SHADOWCASTER\" Tags { \"LightMode\" = \"ShadowCaster\" } Fog { Mode Off }\n"
                       "Program \"vp\" { SubProgram \"opengl \" {\n\"!!GLSL\n") +
           kProgram + "\"\n} } } } }";
}

// Cube i of count on a square grid on the ground, in front of the camera.
Vector3f GridPosition(int i, int count)
{
    // Rounds the side up so that every cube has a cell: 100 cubes give side 10 and spacing 4, from
    // (-20, 0.5, -20) for cube 0 to (16, 0.5, 16) for cube 99. With 10,000 the spacing falls to
    // 0.4 and the last centre is at 19.6, so the grid keeps nearly the same extent and the lights
    // and camera suit every count.
    int side = 1;
    while (side * side < count)
        ++side;
    const float spacing = 40.0f / float(side);
    return Vector3f((float(i % side) - 0.5f * float(side)) * spacing, 0.5f,
                    (float(i / side) - 0.5f * float(side)) * spacing);
}

struct Engine
{
    GLBenchTarget target{kTargetSize};
    Shader* shader = nullptr;
    Material* material = nullptr;
    Mesh* mesh = nullptr;
    Camera* camera = nullptr;
    Light* light = nullptr;
    Light* pointLight = nullptr;
    QualitySettings* quality = nullptr;
    std::vector<GameObject*> cubes;
    std::vector<GameObject*> others;
    // Kept between calls because RenderMap reads it in each iteration; the pointers from MainLight
    // and PointLight lead into it and end with it at the next SetCubeCount.
    std::unique_ptr<CameraCullResults> results;
    MinMaxAABB receivers;
    // Written by RenderMap from whatever the device last had set, so they belong to the light
    // rendered last.
    Matrix4x4f lightProjection, lightView;
    int mapSize = 0;

    Engine()
    {
        // Without a device the scene is not built and the pointers stay null; the benchmarks check
        // target.device first for that reason.
        if (!target.device)
            return;
        StartRenderingScene();
        SetGfxDevice(target.device.get());
        GetRenderManager().SetWindowRect(Rectf(0, 0, float(kTargetSize), float(kTargetSize)));
        quality = CreateManagerInSlot<QualitySettings>(kManagerSlotQualitySettings);
        quality->SetQualityLevel(5, false);
        // With a single cascade one projection and one view cover the whole map. RenderMap reads
        // back only one pair of matrices, so with more cascades BM_PlainGLDepth could no longer
        // repeat the map from them.
        quality->SetShadowCascades(1);
        // The farthest grid corners are about 66 units from the camera at (0, 40, -30), well
        // inside both this distance and the far plane of 200.
        quality->SetShadowDistance(100.0f);

        shader = static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        const std::string text = ShaderText();
        shader->SetScriptChecked(EngineString(text.c_str()), false);
        material = Material::CreateMaterial(shader, kHideAndDontSave);

        mesh = MakeCubeMesh();

        // Above the grid, looking down at it.
        GameObject* eye = NewSceneObject<GameObject>();
        eye->AttachComponent(*NewSceneObject<Transform>());
        camera = NewSceneObject<Camera>();
        eye->AttachComponent(*camera);
        eye->Activate();
        eye->GetTransform().SetPosition(Vector3f(0, 40, -30));
        eye->GetTransform().SetRotation(Quaternionf(0.3826834f, 0, 0, 0.9238795f));  // 45° down
        camera->SetFar(200.0f);
        camera->SetRenderingPath(kRenderingPathForward);
        others.push_back(eye);

        GameObject* sun = NewSceneObject<GameObject>();
        sun->AttachComponent(*NewSceneObject<Transform>());
        light = NewSceneObject<Light>();
        light->SetType(kLightDirectional);
        light->SetShadowType(kShadowHard);
        sun->AttachComponent(*light);
        sun->Activate();
        // A unit quaternion (0.25 + 0.01 + 0.74 = 1) that turns the +z axis to about (0.17, -0.86,
        // 0.48).
        sun->GetTransform().SetRotation(Quaternionf(0.5f, 0.1f, 0.0f, 0.8602325f));  // mostly down
        others.push_back(sun);

        // Above the middle of the grid, reaching its corners.
        GameObject* lamp = NewSceneObject<GameObject>();
        lamp->AttachComponent(*NewSceneObject<Transform>());
        pointLight = NewSceneObject<Light>();
        pointLight->SetType(kLightPoint);
        // From the lamp at (0, 5, 0) to the corner cube at (-20, 0.5, -20) is about 28.6 units, so
        // 35 reaches it with some room to spare.
        pointLight->SetRange(35.0f);
        pointLight->SetShadowType(kShadowHard);
        lamp->AttachComponent(*pointLight);
        lamp->Activate();
        lamp->GetTransform().SetPosition(Vector3f(0, 5, 0));
        others.push_back(lamp);
    }

    // The cubes, culled once by the camera; the receivers are the ground under them.
    void SetCubeCount(int count)
    {
        for (GameObject* cube : cubes)
            DestroyObjectImmediateChecked(cube, false);
        cubes.clear();
        for (int i = 0; i < count; ++i)
            cubes.push_back(&AddCubeObject(*mesh, *material, GridPosition(i, count)));
        UpdateAllRenderersForFrame();
        target.device->SetViewport(0, 0, kTargetSize, kTargetSize);
        // A new object for each count, so nothing of the previous grid's culling carries over. The
        // cull happens here, outside the timed loops, which measure the shadow work alone.
        results = std::make_unique<CameraCullResults>();
        camera->Cull(*results);
        // One unit beyond the outermost centres at -20, and as high as the ground layer the cubes
        // stand in.
        receivers = MinMaxAABB(Vector3f(-21, 0, -21), Vector3f(21, 1, 21));
    }

    const VisibleLight* MainLight() const { return results ? results->lights.GetMainLight() : nullptr; }

    // Searches by the light's address, as the visible lights also include the sun. Null means
    // nothing has been culled yet or the camera's culling left the lamp out.
    const VisibleLight* PointLight() const
    {
        if (results)
            for (const VisibleLight& visible : results->lights.lights)
                if (visible.light == pointLight)
                    return &visible;
        return nullptr;
    }

    // One shadow map: casters culled, sorted and drawn; the number of casters drawn.
    int RenderMap(const VisibleLight& visible)
    {
        // A copy, so that the view size set on the next line leaves the stored cull results
        // unchanged.
        ShadowCullData data = results->shadowCullData;
        data.viewWidth = data.viewHeight = kViewSize;
        Matrix4x4f matrices[4];
        // The device's caster count is read before and after, and the difference is what this call
        // drew, whatever was counted earlier.
        const int before = target.device->GetFrameStats().GetRenderLoopStats().shadowCasters;
        RenderTexture* map = RenderShadowMaps(data, visible, receivers, matrices);
        // No map gives -1, which fails the callers' checks for a count that is equal or at least
        // as large.
        if (!map)
            return -1;
        mapSize = map->GetWidth();
        // Read straight after the map is drawn, before other work can set different matrices on
        // the device.
        lightProjection = Matrix4x4f(target.device->GetProjectionMatrix());
        lightView = Matrix4x4f(target.device->GetViewMatrix());
        // Handed back on each call; otherwise every timed iteration would keep one more temporary
        // map. The size was taken above, while the map was still held.
        GetTemporaryRenderTexturePool().ReleaseTempBuffer(map);
        RenderTexture::SetActive(nullptr);
        return target.device->GetFrameStats().GetRenderLoopStats().shadowCasters - before;
    }
};

Engine& GetEngine()
{
    static Engine engine;
    return engine;
}

void BM_ShadowMap(benchmark::State& state)
{
    Engine& engine = GetEngine();
    if (!engine.target.device || !engine.shader->IsSupported())
    {
        state.SkipWithError("no OpenGL context or no GLSL");
        return;
    }
    const int count = int(state.range(0));
    engine.SetCubeCount(count);
    // An untimed first map that proves the workload: each cube must be drawn exactly once, or the
    // time would not stand for count casters.
    if (!engine.MainLight() || engine.RenderMap(*engine.MainLight()) != count)
    {
        state.SkipWithError("not every cube casts into the map");
        return;
    }
    for (auto _ : state)
        engine.RenderMap(*engine.MainLight());
    g_GL.Finish();
    // Shown beside the time so that a change of map size, which changes the cost, can be seen in
    // the results.
    state.counters["map"] = double(engine.mapSize);
}
BENCHMARK(BM_ShadowMap)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The floor: the same cubes, program and light matrices into a depth texture as plain GL calls.
struct PlainGL
{
    GLhandleARB program = 0;
    GLint bias = -1;
    GLuint buffers[2] = {};
    GLuint framebuffer = 0, depthTexture = 0;
    GLsizei indexCount = 0;

    // Only the first call uses size; later ones return at once. The runs with other counts
    // therefore rely on the engine making a map of the same size each time.
    void Build(int size)
    {
        if (program)
            return;
        program = LinkPlainGLProgram(kProgram);
        bias = g_GL.GetUniformLocationARB(program, "zarvo_LightShadowBias");

        std::vector<Vector3f> positions, normals;
        std::vector<uint32_t> indices;
        CubeGeometry(positions, normals, indices);
        g_GL.GenBuffersARB(2, buffers);
        // Positions alone, with no normals between them, which is why the vertex pointer's stride
        // is 12 bytes (three floats) here and not 24.
        indexCount = UploadPlainGLBuffers(buffers, positions, indices);

        g_GL.GenTextures(1, &depthTexture);
        g_GL.BindTexture(GL_TEXTURE_2D, depthTexture);
        // The default minifying filter needs mipmaps, and this texture has just one level; a
        // linear filter makes it complete.
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                        nullptr);
        g_GL.BindTexture(GL_TEXTURE_2D, 0);
        g_GL.GenFramebuffersEXT(1, &framebuffer);
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
        g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, depthTexture, 0);
        // The framebuffer has no colour attachment, and it counts as complete only if neither
        // drawing nor reading names a colour buffer. The setting belongs to the bound framebuffer,
        // so it is made before framebuffer 0 comes back.
        g_GL.DrawBuffer(GL_NONE);
        g_GL.ReadBuffer(GL_NONE);
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }
};

// Depth-only drawing of the cube with the caster program, into whatever framebuffer is bound.
void BeginPlainDepthDraw(const PlainGL& gl, int size, const float bias[4])
{
    g_GL.Viewport(0, 0, size, size);
    g_GL.Enable(GL_DEPTH_TEST);
    g_GL.DepthFunc(GL_LEQUAL);
    g_GL.DepthMask(GL_TRUE);
    g_GL.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    g_GL.UseProgramObjectARB(gl.program);
    g_GL.Uniform4fvARB(gl.bias, 1, bias);
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, gl.buffers[0]);
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, gl.buffers[1]);
    g_GL.EnableClientState(GL_VERTEX_ARRAY);
    g_GL.VertexPointer(3, GL_FLOAT, 12, nullptr);
}

// Waits for the drawing, then leaves the context as the engine's device expects it.
void EndPlainDepthDraws(Engine& engine)
{
    g_GL.Finish();
    g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_GL.UseProgramObjectARB(0);
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    // The raw calls changed GL state without the device knowing, so it must not go on trusting
    // what it remembers of it.
    engine.target.device->InvalidateState();
}

void BM_PlainGLDepth(benchmark::State& state)
{
    Engine& engine = GetEngine();
    if (!engine.target.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const int count = int(state.range(0));
    // The light's matrices and map size as the engine made them for these cubes.
    engine.SetCubeCount(count);
    // Run for its side effects as much as for the check: it fills mapSize, lightProjection and
    // lightView, which the code below needs.
    if (!engine.MainLight() || engine.RenderMap(*engine.MainLight()) != count)
    {
        state.SkipWithError("no shadow map to compare with");
        return;
    }
    static PlainGL gl;
    gl.Build(engine.mapSize);
    std::vector<Matrix4x4f> modelViews(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        Matrix4x4f world = Matrix4x4f::identity;
        world.SetTranslate(GridPosition(i, count));
        // Multiplied out ahead of time, so the timed loop only loads a matrix and draws for each
        // cube.
        modelViews[size_t(i)] = engine.lightView * world;
    }
    engine.target.device->InvalidateState();
    for (auto _ : state)
    {
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, gl.framebuffer);
        // The caster program reads only x, the depth offset; the other components have no effect
        // on it.
        const float bias[4] = {0.001f, 1.0f, 0.0f, 0.0f};
        BeginPlainDepthDraw(gl, engine.mapSize, bias);
        g_GL.Clear(GL_DEPTH_BUFFER_BIT);
        g_GL.MatrixMode(GL_PROJECTION);
        g_GL.LoadMatrixf(engine.lightProjection.GetPtr());
        g_GL.MatrixMode(GL_MODELVIEW);
        for (const Matrix4x4f& modelView : modelViews)
        {
            g_GL.LoadMatrixf(modelView.GetPtr());
            g_GL.DrawElements(GL_TRIANGLES, gl.indexCount, GL_UNSIGNED_SHORT, nullptr);
        }
    }
    EndPlainDepthDraws(engine);
    state.counters["map"] = double(engine.mapSize);
}
BENCHMARK(BM_PlainGLDepth)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PointShadowMap(benchmark::State& state)
{
    Engine& engine = GetEngine();
    // The order of the tests matters: the shader pointer is null when there is no device, and the
    // first test stops before it is used.
    if (!engine.target.device || !engine.shader->IsSupported() || !GetGraphicsCaps().hasRenderToCubemap)
    {
        state.SkipWithError("no OpenGL context, no GLSL or no cube render targets");
        return;
    }
    const int count = int(state.range(0));
    engine.SetCubeCount(count);
    // A cube near a face's edge is drawn into each face it touches.
    if (!engine.PointLight() || engine.RenderMap(*engine.PointLight()) < count)
    {
        state.SkipWithError("not every cube casts into the cube map");
        return;
    }
    for (auto _ : state)
        engine.RenderMap(*engine.PointLight());
    g_GL.Finish();
    state.counters["map"] = double(engine.mapSize);
}
BENCHMARK(BM_PointShadowMap)->Arg(1000)->Unit(benchmark::kMillisecond);

// The floor of the point light's map: the same cubes into each face of a depth cube map.
void BM_PlainGLCubeDepth(benchmark::State& state)
{
    Engine& engine = GetEngine();
    if (!engine.target.device || !GetGraphicsCaps().hasRenderToCubemap)
    {
        state.SkipWithError("no OpenGL context or no cube render targets");
        return;
    }
    const int count = int(state.range(0));
    engine.SetCubeCount(count);
    if (!engine.PointLight() || engine.RenderMap(*engine.PointLight()) < count)
    {
        state.SkipWithError("no cube map to compare with");
        return;
    }
    // A separate instance from the one in BM_PlainGLDepth. Only its program, bias location and
    // cube buffers are used here; the drawing goes to the cube texture and framebuffer below.
    static PlainGL gl;
    gl.Build(engine.mapSize);
    static GLuint cubeTexture = 0, framebuffer = 0;
    if (!cubeTexture)
    {
        g_GL.GenTextures(1, &cubeTexture);
        g_GL.BindTexture(GL_TEXTURE_CUBE_MAP, cubeTexture);
        // The six face targets have consecutive values, so adding face to the first one reaches
        // each in turn. All get the same size and format, and the null pointer reserves storage
        // without filling it.
        for (int face = 0; face < 6; ++face)
            g_GL.TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_DEPTH_COMPONENT24, engine.mapSize,
                            engine.mapSize, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
        g_GL.BindTexture(GL_TEXTURE_CUBE_MAP, 0);
        g_GL.GenFramebuffersEXT(1, &framebuffer);
    }
    // Each face's matrices as the engine sets them.
    const Vector3f position = engine.pointLight->GetWorldPosition();
    Matrix4x4f projections[6], views[6];
    for (int face = 0; face < 6; ++face)
    {
        // The setup leaves its matrices on the device, where the next two lines collect them
        // before the next face overwrites them. Doing this before the loop keeps the engine's work
        // out of the timing.
        SetupPointShadowFace(position, engine.pointLight->GetRange(), face);
        projections[face] = Matrix4x4f(engine.target.device->GetProjectionMatrix());
        views[face] = Matrix4x4f(engine.target.device->GetViewMatrix());
    }
    std::vector<Matrix4x4f> worlds(static_cast<size_t>(count), Matrix4x4f::identity);
    for (int i = 0; i < count; ++i)
        worlds[size_t(i)].SetTranslate(GridPosition(i, count));
    engine.target.device->InvalidateState();
    for (auto _ : state)
    {
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
        // This framebuffer has only a depth attachment, so colour drawing and reading are turned
        // off for it once it is bound.
        g_GL.DrawBuffer(GL_NONE);
        g_GL.ReadBuffer(GL_NONE);
        const float bias[4] = {0.05f, 0.0f, 0.0f, 0.0f};
        // Once for all six faces, since they share size, program and buffers; only the attachment
        // and the matrices change between them.
        BeginPlainDepthDraw(gl, engine.mapSize, bias);
        for (int face = 0; face < 6; ++face)
        {
            g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT,
                                         GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, cubeTexture, 0);
            // Needed for every face, because the clear touches only the face attached at that
            // moment.
            g_GL.Clear(GL_DEPTH_BUFFER_BIT);
            g_GL.MatrixMode(GL_PROJECTION);
            g_GL.LoadMatrixf(projections[face].GetPtr());
            g_GL.MatrixMode(GL_MODELVIEW);
            for (const Matrix4x4f& world : worlds)
            {
                // Computed inside the timed loop, and no cube is skipped for a face it lies
                // outside: 1,000 cubes make 6,000 products and 6,000 draws per iteration.
                const Matrix4x4f modelView = views[face] * world;
                g_GL.LoadMatrixf(modelView.GetPtr());
                g_GL.DrawElements(GL_TRIANGLES, gl.indexCount, GL_UNSIGNED_SHORT, nullptr);
            }
        }
    }
    EndPlainDepthDraws(engine);
    state.counters["map"] = double(engine.mapSize);
}
BENCHMARK(BM_PlainGLCubeDepth)->Arg(1000)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Each entry pairs an engine run with the plain GL run of the same count. The strings must
    // equal the registered names, so a changed Arg has to be changed here as well.
    const int result = RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_ShadowMap/100", "BM_PlainGLDepth/100", "the same cubes drawn depth-only with plain GL calls"},
         {"BM_ShadowMap/1000", "BM_PlainGLDepth/1000", "the same cubes drawn depth-only with plain GL calls"},
         {"BM_ShadowMap/10000", "BM_PlainGLDepth/10000", "the same cubes drawn depth-only with plain GL calls"},
         {"BM_PointShadowMap/1000", "BM_PlainGLCubeDepth/1000",
          "the same cubes drawn depth-only into six cube faces with plain GL calls"}});
    Engine& engine = GetEngine();
    engine.SetCubeCount(0);
    // Clears the global device before main returns, since the static engine, and with it the
    // target that holds the device, is destroyed afterwards.
    SetGfxDevice(nullptr);
    return result;
}
