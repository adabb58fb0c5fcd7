// A camera's frame of 1,000 "Diffuse" cubes lit by 1, 16 and 64 point lights
// on the deferred path (base pass, one light volume or quad per light, final
// pass) and on the forward path (one additive pass per object and light, up to
// 64 pixel lights), in frames per second; the deferred frame also with dynamic
// batching on, as a player's build settings have it, and with the cubes
// combined into one static batch, as a built game's static objects are. The
// peer is the technique's floor as plain GL calls in a loop: the cubes drawn
// once with the same normals program into a normals and depth texture, then
// one additive full-screen quad per light with the same lighting program. A
// second peer is the technique itself as plain GL calls (the base pass, each
// light's volume marked in the stencil and then lit, the final pass): the
// engine's frame against it is the engine's own cost, it against the floor the
// driver's price for the technique; with "merged" its cubes are one buffer
// drawn in one call per pass, the least any renderer of 1,000 cubes could ask
// of the driver. The shaders and the light meshes are the built-in ones, made
// by the data builder's own code. Runs on a headless llvmpipe context into a
// small render texture.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Tests/Rendering/PrePassBuiltins.h"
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
constexpr int kTargetSize = 128;
constexpr int kCubeCount = 1000;
constexpr float kLightRange = 8.0f;

// Cube i of count on a square grid in front of the camera.
Vector3f GridPosition(int i, int count, float depth)
{
    int side = 1;
    while (side * side < count)
        ++side;
    const float spacing = 40.0f / float(side);
    return Vector3f((float(i % side) - 0.5f * float(side) + 0.5f) * spacing,
                    (float(i / side) - 0.5f * float(side) + 0.5f) * spacing, depth);
}

// The program text of a built-in shader's sub-program: the GLSL after `marker`.
std::string ProgramAfter(const char* shaderName, const char* marker)
{
    const databuilder::BuiltinShaderText* shader = databuilder::FindBuiltinShaderText(shaderName);
    if (!shader)
        return std::string();
    const std::string text = shader->text;
    const size_t at = text.find(marker);
    const size_t start = at == std::string::npos ? at : text.find("\"!!GLSL\n", at);
    if (start == std::string::npos)
        return std::string();
    const size_t end = text.find('"', start + 8);
    return end == std::string::npos ? std::string() : text.substr(start + 8, end - start - 8);
}

struct Engine
{
    GLBenchTarget target{kTargetSize};
    PrePassBuiltins builtins;
    QualitySettings* quality = nullptr;
    BuildSettings* build = nullptr;
    Material* material = nullptr;
    Mesh* mesh = nullptr;
    Camera* camera = nullptr;
    RenderTexture* cameraTarget = nullptr;
    std::vector<GameObject*> cubes;
    // The same cubes combined into one static batch, as a built game's static objects are; made when first asked.
    std::vector<GameObject*> staticCubes;
    Mesh* staticBatch = nullptr;
    std::vector<GameObject*> lights;
    GameObject* eye = nullptr;
    bool ready = false;

    Engine()
    {
        if (!target.device)
            return;
        StartRenderingScene();
        SetGfxDevice(target.device.get());
        GetGraphicsCaps().SetupDerivedCaps();
        GetRenderManager().SetWindowRect(Rectf(0, 0, float(kTargetSize), float(kTargetSize)));
        if (!builtins.Start() || !GetGraphicsCaps().hasDeferredSupport)
            return;
        // Made, then left out of its slot: no build settings, no dynamic batching.
        build = CreateManagerInSlot<BuildSettings>(kManagerSlotBuildSettings);
        SetManagerInSlot(kManagerSlotBuildSettings, nullptr);
        quality = CreateManagerInSlot<QualitySettings>(kManagerSlotQualitySettings);
        quality->SetAntiAliasing(0);
        quality->SetPixelLightCount(64);
        material = Material::CreateMaterial(builtins.diffuse, kHideAndDontSave);
        mesh = databuilder::MakeBuiltinMesh("Cube.fbx");
        for (int i = 0; i < kCubeCount; ++i)
            cubes.push_back(&AddCubeObject(*mesh, *material, GridPosition(i, kCubeCount, 0.0f)));

        eye = NewSceneObject<GameObject>();
        eye->AttachComponent(*NewSceneObject<Transform>());
        camera = NewSceneObject<Camera>();
        eye->AttachComponent(*camera);
        eye->Activate();
        eye->GetTransform().SetPosition(Vector3f(0, 0, -40));
        camera->SetFar(100.0f);
        camera->SetClearFlags(kCameraClearSolidColor);
        cameraTarget = GetTemporaryRenderTexturePool().GetTempBuffer(kTargetSize, kTargetSize, 2, kRTFormatARGB32, 0, 0, 1);
        camera->SetTargetTexture(cameraTarget);
        ready = true;
    }

    // Point lights spread over the grid, just in front of the cubes.
    void SetLightCount(int count)
    {
        for (GameObject* light : lights)
            DestroyObjectImmediateChecked(light, false);
        lights.clear();
        for (int i = 0; i < count; ++i)
        {
            GameObject* holder = NewSceneObject<GameObject>();
            holder->AttachComponent(*NewSceneObject<Transform>());
            Light* light = NewSceneObject<Light>();
            light->SetType(kLightPoint);
            light->SetRange(kLightRange);
            light->SetColor(ColorRGBAf(float(i % 3 == 0), float(i % 3 == 1), float(i % 3 == 2), 1.0f));
            holder->AttachComponent(*light);
            holder->Activate();
            holder->GetTransform().SetPosition(GridPosition(i, count, -2.0f));
            lights.push_back(holder);
        }
    }

    // Shows the static cubes in place of the others, or the others again.
    void UseStaticCubes(bool use)
    {
        if (!use && staticCubes.empty())
            return;
        if (use && staticCubes.empty())
        {
            std::vector<MeshRenderer*> renderers;
            for (int i = 0; i < kCubeCount; ++i)
            {
                staticCubes.push_back(&AddCubeObject(*mesh, *material, GridPosition(i, kCubeCount, 0.0f)));
                renderers.push_back(staticCubes.back()->QueryComponent<MeshRenderer>());
            }
            staticBatch = CombineStatically(renderers);
        }
        for (GameObject* cube : cubes)
            cube->SetActive(!use);
        for (GameObject* cube : staticCubes)
            cube->SetActive(use);
    }

    bool RenderFrame(int path)
    {
        camera->SetRenderingPath(path);
        UpdateAllRenderersForFrame();
        return camera->StandaloneRender(kRenderFlagSetRenderTarget) && camera->GetRenderingPath() == path;
    }
};

Engine& GetEngine()
{
    static Engine engine;
    return engine;
}

void RunCameraFrames(benchmark::State& state, int path, bool dynamicBatching = false, bool staticCubes = false)
{
    Engine& engine = GetEngine();
    if (!engine.ready)
    {
        state.SkipWithError("no OpenGL context, no deferred support or no built-in shaders");
        return;
    }
    engine.SetLightCount(int(state.range(0)));
    engine.UseStaticCubes(staticCubes);
    SetManagerInSlot(kManagerSlotBuildSettings, dynamicBatching ? engine.build : nullptr);
    if (!engine.RenderFrame(path))
        state.SkipWithError("the camera did not render on this path");
    for (auto _ : state)
        engine.RenderFrame(path);
    g_GL.Finish();
    SetManagerInSlot(kManagerSlotBuildSettings, nullptr);
    engine.UseStaticCubes(false);
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DeferredFrame(benchmark::State& state)
{
    RunCameraFrames(state, kRenderingPathPrePass);
}
BENCHMARK(BM_DeferredFrame)->ArgName("lights")->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_DeferredFrameDynamicBatching(benchmark::State& state)
{
    RunCameraFrames(state, kRenderingPathPrePass, true);
}
BENCHMARK(BM_DeferredFrameDynamicBatching)->ArgName("lights")->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_DeferredFrameStaticBatching(benchmark::State& state)
{
    RunCameraFrames(state, kRenderingPathPrePass, false, true);
}
BENCHMARK(BM_DeferredFrameStaticBatching)->ArgName("lights")->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_ForwardFrame(benchmark::State& state)
{
    RunCameraFrames(state, kRenderingPathForward);
}
BENCHMARK(BM_ForwardFrame)->ArgName("lights")->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// The cubes' world matrices, for the plain loops that draw them one by one.
std::vector<Matrix4x4f> CubeWorlds()
{
    std::vector<Matrix4x4f> worlds(kCubeCount, Matrix4x4f::identity);
    for (int i = 0; i < kCubeCount; ++i)
        worlds[size_t(i)].SetTranslate(GridPosition(i, kCubeCount, 0.0f));
    return worlds;
}

// The floor: the same cubes and light programs as plain GL calls.
struct PlainGL
{
    GLhandleARB base = 0, lighting = 0;
    GLint baseObject2World = -1, lightPos = -1, lightColor = -1;
    GLuint buffers[2] = {};
    GLsizei indexCount = 0;
    GLuint normals = 0, depth = 0, lightBuffer = 0;
    GLuint baseTarget = 0, lightTarget = 0;


    static GLuint Texture(GLenum internalFormat, GLenum format, GLenum type)
    {
        GLuint texture = 0;
        g_GL.GenTextures(1, &texture);
        g_GL.BindTexture(GL_TEXTURE_2D, texture);
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        g_GL.TexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), kTargetSize, kTargetSize, 0, format, type, nullptr);
        return texture;
    }

    // A framebuffer of the colour texture (none: depth only) and the depth
    // texture, which is also the stencil where it holds packed depth and stencil.
    static GLuint Target(GLuint color, GLuint depth, bool stencil = false)
    {
        GLuint framebuffer = 0;
        g_GL.GenFramebuffersEXT(1, &framebuffer);
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
        if (color)
            g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, color, 0);
        g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, depth, 0);
        if (stencil)
            g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_TEXTURE_2D, depth, 0);
        return framebuffer;
    }

    bool Build()
    {
        if (base)
            return lighting != 0;
        const std::string baseProgram = ProgramAfter("Diffuse", "\"PrePassBase\"");
        const std::string lightProgram = ProgramAfter("Internal-PrePassLighting", "Keywords { \"POINT\" }");
        if (baseProgram.empty() || lightProgram.empty())
            return false;
        base = LinkPlainGLProgram(baseProgram);
        lighting = LinkPlainGLProgram(lightProgram);
        baseObject2World = g_GL.GetUniformLocationARB(base, "_Object2World");
        lightPos = g_GL.GetUniformLocationARB(lighting, "_LightPos");
        lightColor = g_GL.GetUniformLocationARB(lighting, "_LightColor");

        g_GL.GenBuffersARB(2, buffers);
        indexCount = UploadPlainGLCube(buffers);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);

        normals = Texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        lightBuffer = Texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        depth = Texture(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT);
        baseTarget = Target(normals, depth);
        lightTarget = Target(lightBuffer, depth);
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        return true;
    }

    void Uniform(const char* name, float x, float y, float z, float w)
    {
        const float value[4] = {x, y, z, w};
        g_GL.Uniform4fvARB(g_GL.GetUniformLocationARB(lighting, name), 1, value);
    }

    // A white point light of the benchmark's range at `position`, for the
    // lighting program in use.
    void SetLight(const Vector3f& position) const
    {
        const float where[4] = {position.x, position.y, position.z, 1.0f / (kLightRange * kLightRange)};
        const float colour[4] = {2.0f, 2.0f, 2.0f, 2.0f};
        g_GL.Uniform4fvARB(lightPos, 1, where);
        g_GL.Uniform4fvARB(lightColor, 1, colour);
    }

    // The base pass begun on `target`: the engine's cube state, the buffers in
    // `clearMask` cleared (colour to black), the normals program with the
    // camera's projection.
    void BeginBasePass(GLuint target, GLbitfield clearMask, const Matrix4x4f& projection) const
    {
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, target);
        g_GL.Viewport(0, 0, kTargetSize, kTargetSize);
        SetPlainGLCubeState();
        g_GL.ClearColor(0, 0, 0, 0);
        g_GL.Clear(clearMask);
        g_GL.UseProgramObjectARB(base);
        g_GL.MatrixMode(GL_PROJECTION);
        g_GL.LoadMatrixf(projection.GetPtr());
    }

    // The lighting program in use with what stays the same over a frame: its
    // textures' units, quads or volumes, and the camera's values.
    void SetLightingConstants(const Camera& camera, bool asQuads)
    {
        g_GL.UseProgramObjectARB(lighting);
        const GLint units[2] = {0, 1};
        g_GL.Uniform1ivARB(g_GL.GetUniformLocationARB(lighting, "_CameraDepthTexture"), 1, &units[0]);
        g_GL.Uniform1ivARB(g_GL.GetUniformLocationARB(lighting, "_CameraNormalsTexture"), 1, &units[1]);
        const float asQuad = asQuads ? 1.0f : 0.0f;
        g_GL.Uniform1fvARB(g_GL.GetUniformLocationARB(lighting, "_LightAsQuad"), 1, &asQuad);
        const float nearClip = camera.GetNear(), farClip = camera.GetFar();
        const float x = 1.0f - farClip / nearClip, y = farClip / nearClip;
        Uniform("_ZBufferParams", x, y, x / farClip, y / farClip);
        Uniform("_ProjectionParams", 1.0f, nearClip, farClip, 1.0f / farClip);
        const Vector3f eye = camera.GetGameObject().GetTransform().GetPosition();
        Uniform("_WorldSpaceCameraPos", eye.x, eye.y, eye.z, 1.0f);
        Uniform("_ScreenParams", float(kTargetSize), float(kTargetSize), 1.0f + 1.0f / kTargetSize,
                1.0f + 1.0f / kTargetSize);
    }
};

void BM_PlainGLLightQuads(benchmark::State& state)
{
    Engine& engine = GetEngine();
    static PlainGL gl;
    if (!engine.ready || !gl.Build())
    {
        state.SkipWithError("no OpenGL context or no built-in programs");
        return;
    }
    const int lightCount = int(state.range(0));
    engine.SetLightCount(lightCount);
    const std::vector<Matrix4x4f> worlds = CubeWorlds();
    Camera& camera = *engine.camera;
    const Matrix4x4f view = camera.GetWorldToCameraMatrix();
    const Matrix4x4f projection = camera.GetProjectionMatrix();
    const float nearClip = camera.GetNear();
    // The quad's corners carry their world position at the near plane, as the loop's quads do.
    Vector3f corners[4];
    const float cornerUV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int c = 0; c < 4; ++c)
        corners[c] = camera.ViewportToWorldPoint(Vector3f(cornerUV[c][0], cornerUV[c][1], nearClip * 1.001f));
    std::vector<Vector3f> lightPositions;
    for (int i = 0; i < lightCount; ++i)
        lightPositions.push_back(GridPosition(i, lightCount, -2.0f));

    engine.target.device->InvalidateState();
    gl.SetLightingConstants(camera, true);
    g_GL.UniformMatrix4fvARB(g_GL.GetUniformLocationARB(gl.lighting, "_Object2World"), 1, GL_FALSE,
                             Matrix4x4f::identity.GetPtr());
    for (auto _ : state)
    {
        // The cubes once: normals and depth.
        gl.BeginBasePass(gl.baseTarget, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, projection);
        DrawPlainGLCubes(gl.buffers, gl.indexCount, view, worlds, gl.baseObject2World);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);

        // One quad per light, multiplied into the white light buffer.
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, gl.lightTarget);
        g_GL.ClearColor(1, 1, 1, 1);
        g_GL.Clear(GL_COLOR_BUFFER_BIT);
        g_GL.Disable(GL_DEPTH_TEST);
        // As the engine draws its light quads: under the cubes' culling these,
        // counter-clockwise on screen, would be back faces and never drawn.
        g_GL.Disable(GL_CULL_FACE);
        g_GL.DepthMask(GL_FALSE);
        g_GL.Enable(GL_BLEND);
        g_GL.BlendFunc(GL_DST_COLOR, GL_ZERO);
        g_GL.UseProgramObjectARB(gl.lighting);
        g_GL.ActiveTextureARB(GL_TEXTURE0_ARB);
        g_GL.BindTexture(GL_TEXTURE_2D, gl.depth);
        g_GL.ActiveTextureARB(GL_TEXTURE1_ARB);
        g_GL.BindTexture(GL_TEXTURE_2D, gl.normals);
        g_GL.MatrixMode(GL_PROJECTION);
        g_GL.LoadIdentity();
        g_GL.MatrixMode(GL_MODELVIEW);
        g_GL.LoadIdentity();
        for (const Vector3f& position : lightPositions)
        {
            gl.SetLight(position);
            g_GL.Begin(GL_QUADS);
            for (int c = 0; c < 4; ++c)
            {
                g_GL.MultiTexCoord3fARB(GL_TEXTURE0_ARB, corners[c].x, corners[c].y, corners[c].z);
                g_GL.Vertex3f(cornerUV[c][0] * 2.0f - 1.0f, cornerUV[c][1] * 2.0f - 1.0f, 0.0f);
            }
            g_GL.End();
        }
        g_GL.BindTexture(GL_TEXTURE_2D, 0);
        g_GL.ActiveTextureARB(GL_TEXTURE0_ARB);
        g_GL.BindTexture(GL_TEXTURE_2D, 0);
    }
    g_GL.Finish();
    g_GL.UseProgramObjectARB(0);
    g_GL.Disable(GL_BLEND);
    g_GL.DepthMask(GL_TRUE);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    engine.target.device->InvalidateState();
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainGLLightQuads)->ArgName("lights")->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// The technique itself as plain GL calls: the floor's base pass into normals
// and a packed depth-stencil texture (stencil 0x80 where drawn), the depth
// copied out for sampling, per light the volume's stencil marking and its
// lighting draw with the state the engine sets between them, then the cubes
// again sampling the light buffer. What this costs above the floor is the
// driver's price for the technique, whoever draws it.
struct PlainGLTechnique
{
    GLhandleARB marking = 0, final = 0;
    GLuint volume[2] = {};
    GLsizei volumeIndexCount = 0;
    GLuint merged[2] = {};
    GLsizei mergedIndexCount = 0;
    GLuint normals = 0, depthStencil = 0, depthCopy = 0, lightBuffer = 0, colour = 0, white = 0;
    GLuint baseTarget = 0, copyTarget = 0, lightTarget = 0, finalTarget = 0;

    bool Build()
    {
        if (marking)
            return final != 0;
        const std::string markingProgram = ProgramAfter("Camera-DepthTexture", "Program \"vp\"");
        const std::string finalProgram = ProgramAfter("Diffuse", "\"PrePassFinal\"");
        Mesh* sphere = databuilder::MakeBuiltinMesh("icosphere.fbx");
        if (markingProgram.empty() || finalProgram.empty() || !sphere)
            return false;
        marking = LinkPlainGLProgram(markingProgram);
        final = LinkPlainGLProgram(finalProgram);

        std::vector<Vector3f> positions(sphere->GetVertexCount());
        sphere->GetVertices(positions.data());
        std::vector<uint32_t> indices;
        sphere->GetIndices(indices, 0);
        g_GL.GenBuffersARB(2, volume);
        volumeIndexCount = UploadPlainGLBuffers(volume, positions, indices);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);

        // Every cube in one buffer in world space, as one draw per pass at best draws them.
        std::vector<Vector3f> offsets;
        for (int i = 0; i < kCubeCount; ++i)
            offsets.push_back(GridPosition(i, kCubeCount, 0.0f));
        g_GL.GenBuffersARB(2, merged);
        mergedIndexCount = UploadPlainGLCube(merged, offsets);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);

        normals = PlainGL::Texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        lightBuffer = PlainGL::Texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        colour = PlainGL::Texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        depthStencil = PlainGL::Texture(GL_DEPTH24_STENCIL8_EXT, GL_DEPTH_STENCIL_EXT, GL_UNSIGNED_INT_24_8_EXT);
        depthCopy = PlainGL::Texture(GL_DEPTH24_STENCIL8_EXT, GL_DEPTH_STENCIL_EXT, GL_UNSIGNED_INT_24_8_EXT);
        const unsigned char texel[4] = {255, 255, 255, 255};
        g_GL.GenTextures(1, &white);
        g_GL.BindTexture(GL_TEXTURE_2D, white);
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        baseTarget = PlainGL::Target(normals, depthStencil, true);
        copyTarget = PlainGL::Target(0, depthCopy, true);
        lightTarget = PlainGL::Target(lightBuffer, depthStencil, true);
        finalTarget = PlainGL::Target(colour, depthStencil, true);
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);

        g_GL.UseProgramObjectARB(final);
        const GLint units[2] = {0, 1};
        g_GL.Uniform1ivARB(g_GL.GetUniformLocationARB(final, "_MainTex"), 1, &units[0]);
        g_GL.Uniform1ivARB(g_GL.GetUniformLocationARB(final, "_LightBuffer"), 1, &units[1]);
        const float one[4] = {1, 1, 1, 1}, st[4] = {1, 1, 0, 0};
        const float screen[4] = {float(kTargetSize), float(kTargetSize), 1.0f + 1.0f / kTargetSize,
                                 1.0f + 1.0f / kTargetSize};
        g_GL.Uniform4fvARB(g_GL.GetUniformLocationARB(final, "_Color"), 1, one);
        g_GL.Uniform4fvARB(g_GL.GetUniformLocationARB(final, "_MainTex_ST"), 1, st);
        g_GL.Uniform4fvARB(g_GL.GetUniformLocationARB(final, "_ScreenParams"), 1, screen);
        g_GL.UseProgramObjectARB(0);
        return true;
    }
};

// The cubes one draw each, or all in one draw of the merged buffer (placed in world space).
void DrawTechniqueCubes(const PlainGL& gl, const PlainGLTechnique& technique, bool merged, const Matrix4x4f& view,
                        const std::vector<Matrix4x4f>& worlds, GLint object2World)
{
    static const std::vector<Matrix4x4f> placed{Matrix4x4f::identity};
    if (merged)
        DrawPlainGLCubes(technique.merged, technique.mergedIndexCount, view, placed, object2World);
    else
        DrawPlainGLCubes(gl.buffers, gl.indexCount, view, worlds, object2World);
}

void BM_PlainGLLightVolumes(benchmark::State& state)
{
    Engine& engine = GetEngine();
    static PlainGL gl;
    static PlainGLTechnique technique;
    if (!engine.ready || !gl.Build() || !technique.Build())
    {
        state.SkipWithError("no OpenGL context or no built-in programs");
        return;
    }
    const int lightCount = int(state.range(0));
    const bool mergedCubes = state.range(1) != 0;
    engine.SetLightCount(lightCount);
    const std::vector<Matrix4x4f> worlds = CubeWorlds();
    Camera& camera = *engine.camera;
    const Matrix4x4f view = camera.GetWorldToCameraMatrix();
    const Matrix4x4f projection = camera.GetProjectionMatrix();
    std::vector<Matrix4x4f> volumes;
    for (int i = 0; i < lightCount; ++i)
    {
        Matrix4x4f volume;
        volume.SetTranslate(GridPosition(i, lightCount, -2.0f));
        Matrix4x4f scale;
        scale.SetScale(Vector3f(kLightRange, kLightRange, kLightRange));
        volumes.push_back(volume * scale);
    }

    engine.target.device->InvalidateState();
    gl.SetLightingConstants(camera, false);
    const GLint lightObject2World = g_GL.GetUniformLocationARB(gl.lighting, "_Object2World");
    const GLint finalObject2World = g_GL.GetUniformLocationARB(technique.final, "_Object2World");
    for (auto _ : state)
    {
        // Base: normals, depth and the drawn pixels' stencil bit.
        g_GL.ClearStencil(0);
        g_GL.StencilMask(0xFF);
        gl.BeginBasePass(technique.baseTarget, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT,
                         projection);
        g_GL.Enable(GL_STENCIL_TEST);
        g_GL.StencilFunc(GL_ALWAYS, 0x80, 0xFF);
        g_GL.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        DrawTechniqueCubes(gl, technique, mergedCubes, view, worlds, gl.baseObject2World);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);

        // The depth copied out, as a device that cannot sample its depth buffer does.
        g_GL.BindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, technique.baseTarget);
        g_GL.BindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, technique.copyTarget);
        g_GL.BlitFramebufferEXT(0, 0, kTargetSize, kTargetSize, 0, 0, kTargetSize, kTargetSize,
                                GL_DEPTH_BUFFER_BIT, GL_NEAREST);

        // Lights: each volume marked in the stencil, then lit where marked.
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, technique.lightTarget);
        g_GL.ClearColor(1, 1, 1, 1);
        g_GL.Clear(GL_COLOR_BUFFER_BIT);
        g_GL.DepthMask(GL_FALSE);
        g_GL.BlendFunc(GL_DST_COLOR, GL_ZERO);
        g_GL.StencilMask(0x10);
        g_GL.ActiveTextureARB(GL_TEXTURE0_ARB);
        g_GL.BindTexture(GL_TEXTURE_2D, technique.depthCopy);
        g_GL.ActiveTextureARB(GL_TEXTURE1_ARB);
        g_GL.BindTexture(GL_TEXTURE_2D, technique.normals);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, technique.volume[0]);
        g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, technique.volume[1]);
        g_GL.EnableClientState(GL_VERTEX_ARRAY);
        g_GL.VertexPointer(3, GL_FLOAT, 12, nullptr);
        g_GL.MatrixMode(GL_MODELVIEW);
        for (int i = 0; i < lightCount; ++i)
        {
            const Matrix4x4f& volume = volumes[size_t(i)];
            const Matrix4x4f modelView = view * volume;
            g_GL.LoadMatrixf(modelView.GetPtr());

            g_GL.UseProgramObjectARB(technique.marking);
            g_GL.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            g_GL.Disable(GL_CULL_FACE);
            g_GL.Disable(GL_BLEND);
            g_GL.StencilFunc(GL_ALWAYS, 0xC0, 0xFF);
            g_GL.StencilOp(GL_KEEP, GL_INVERT, GL_KEEP);
            g_GL.DrawElements(GL_TRIANGLES, technique.volumeIndexCount, GL_UNSIGNED_SHORT, nullptr);

            g_GL.UseProgramObjectARB(gl.lighting);
            gl.SetLight(GridPosition(i, lightCount, -2.0f));
            g_GL.UniformMatrix4fvARB(lightObject2World, 1, GL_FALSE, volume.GetPtr());
            g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            g_GL.Enable(GL_CULL_FACE);
            g_GL.Enable(GL_BLEND);
            g_GL.StencilFunc(GL_EQUAL, 0x90, 0x90);
            g_GL.StencilOp(GL_ZERO, GL_ZERO, GL_ZERO);
            g_GL.DrawElements(GL_TRIANGLES, technique.volumeIndexCount, GL_UNSIGNED_SHORT, nullptr);
        }
        g_GL.DisableClientState(GL_VERTEX_ARRAY);
        g_GL.Disable(GL_BLEND);
        g_GL.Disable(GL_STENCIL_TEST);

        // Final: the cubes again, lit from the light buffer.
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, technique.finalTarget);
        g_GL.ClearColor(0, 0, 0, 0);
        g_GL.Clear(GL_COLOR_BUFFER_BIT);
        g_GL.ActiveTextureARB(GL_TEXTURE1_ARB);
        g_GL.BindTexture(GL_TEXTURE_2D, technique.lightBuffer);
        g_GL.ActiveTextureARB(GL_TEXTURE0_ARB);
        g_GL.BindTexture(GL_TEXTURE_2D, technique.white);
        g_GL.UseProgramObjectARB(technique.final);
        DrawTechniqueCubes(gl, technique, mergedCubes, view, worlds, finalObject2World);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        g_GL.BindTexture(GL_TEXTURE_2D, 0);
        g_GL.ActiveTextureARB(GL_TEXTURE1_ARB);
        g_GL.BindTexture(GL_TEXTURE_2D, 0);
        g_GL.ActiveTextureARB(GL_TEXTURE0_ARB);
    }
    g_GL.Finish();
    g_GL.UseProgramObjectARB(0);
    g_GL.DepthMask(GL_TRUE);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    engine.target.device->InvalidateState();
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainGLLightVolumes)
    ->ArgNames({"lights", "merged"})
    ->ArgsProduct({{1, 16, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    std::vector<BenchRatio> ratios;
    for (const char* lights : {"1", "16", "64"})
    {
        const std::string suffix = std::string("/lights:") + lights;
        ratios.push_back({"BM_DeferredFrame" + suffix, "BM_PlainGLLightQuads" + suffix,
                          "the cubes once and a quad per light as plain GL calls"});
        ratios.push_back({"BM_ForwardFrame" + suffix, "BM_DeferredFrame" + suffix, "the deferred frame"});
        ratios.push_back({"BM_DeferredFrameDynamicBatching" + suffix, "BM_PlainGLLightQuads" + suffix,
                          "the cubes once and a quad per light as plain GL calls"});
        ratios.push_back({"BM_DeferredFrameStaticBatching" + suffix, "BM_PlainGLLightQuads" + suffix,
                          "the cubes once and a quad per light as plain GL calls"});
        for (const char* merged : {"/merged:0", "/merged:1"})
            ratios.push_back({"BM_PlainGLLightVolumes" + suffix + merged, "BM_PlainGLLightQuads" + suffix,
                              "the cubes once and a quad per light as plain GL calls"});
        ratios.push_back({"BM_DeferredFrameDynamicBatching" + suffix, "BM_PlainGLLightVolumes" + suffix + "/merged:0",
                          "the technique as plain GL calls"});
    }
    const int result = RunBenchmarksWithRatios(argc, argv, ratios);
    Engine& engine = GetEngine();
    engine.SetLightCount(0);
    return result;
}
