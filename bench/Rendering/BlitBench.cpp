// Scripts' full-screen copies and one-frame mesh draws at the sizes games use.
//
// Blits: a 1920 x 1080 render texture copied into another through a copy
// material's pass (Blit: the frame scope, the 0..1 projection, the material's
// pass, one quad), against the same copy in plain GL: the copy shader's GLSL
// drawing one full-screen quad into a framebuffer on the destination texture.
// glBlitFramebufferEXT between the same textures is printed beside them for
// scale (a copy without a shader, which the engine's Blit never is). Each copy
// waits for the device (glFinish), so all time the copy itself; both textures
// hold pixels before the first copy, whichever benchmark runs first, and each
// repetition runs a fixed count of copies. Headless llvmpipe.
//
// One-frame renderers: 10,000 queued and destroyed a frame, as
// Graphics.DrawMesh does, with the renderers' pools against malloc and free of
// the same block size doing the same construction and destruction; and the
// whole frame through a camera's list (bounds, records) for scale.

#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/Meshes/Components/MeshIntermediateRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/Rendering/ImageFilters/Blit.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Tests/Rendering/CubeScene.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/GraphicsDevice/GLBenchTarget.h"
#include "bench/Rendering/PlainGLProgram.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace
{
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRenderers = 10000;

const char* const kCopyShader =
    "Shader \"Bench/Copy\" { Properties { _MainTex (\"Texture\", 2D) = \"white\" { } } SubShader {\n"
    "Pass { ZTest Always Cull Off ZWrite Off Fog { Mode Off } Program \"vp\" { SubProgram \"opengl \" {\n"
    "\"!!GLSL\nuniform sampler2D _MainTex;\nvarying vec2 uv;\n"
    "#ifdef VERTEX\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; uv = gl_MultiTexCoord0.xy; }\n#endif\n"
    "#ifdef FRAGMENT\nvoid main() { gl_FragColor = texture2D(_MainTex, uv); }\n#endif\n\"\n} } } } }";
// The same program as the plain GL peer compiles it.
const char* const kCopyProgram =
    "uniform sampler2D _MainTex;\nvarying vec2 uv;\n"
    "#ifdef VERTEX\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; uv = gl_MultiTexCoord0.xy; }\n#endif\n"
    "#ifdef FRAGMENT\nvoid main() { gl_FragColor = texture2D(_MainTex, uv); }\n#endif\n";
// Copies per repetition: about a second of llvmpipe at this size, so that no
// repetition can stretch on however the first estimate came out.
constexpr int kCopies = 60;

struct Engine
{
    GLBenchTarget target{16};
    Shader* shader = nullptr;
    Material* copy = nullptr;
    Mesh* mesh = nullptr;
    RenderTexture* source = nullptr;
    RenderTexture* destination = nullptr;

    Engine()
    {
        if (!target.device)
            return;
        StartRenderingScene();
        SetGfxDevice(target.device.get());
        if (!IsTemporaryRenderTexturePool())
            CreateTemporaryRenderTexturePool();
        shader = static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetScriptChecked(EngineString(kCopyShader), false);
        copy = Material::CreateMaterial(shader, kHideAndDontSave);
        mesh = MakeCubeMesh();
        source = GetTemporaryRenderTexturePool().GetTempBuffer(kWidth, kHeight, 0, kRTFormatARGB32, 0, 0, 1);
        destination = GetTemporaryRenderTexturePool().GetTempBuffer(kWidth, kHeight, 0, kRTFormatARGB32, 0, 0, 1);
        // Both get their textures and pixels now: a copy between textures not
        // yet made would copy nothing.
        const float grey[4] = {0.5f, 0.25f, 0.75f, 1.0f};
        for (RenderTexture* texture : {source, destination})
        {
            RenderTexture::SetActive(texture);
            target.device->Clear(kGfxClearAll, grey, 1.0f, 0);
        }
        RenderTexture::SetActive(nullptr);
    }
};

Engine& GetEngine()
{
    static Engine engine;
    return engine;
}

void BM_BlitRenderTexture(benchmark::State& state)
{
    Engine& engine = GetEngine();
    if (!engine.target.device || !engine.shader->IsSupported())
    {
        state.SkipWithError("no OpenGL context or no GLSL");
        return;
    }
    for (auto _ : state)
    {
        Blit(engine.source, engine.destination, engine.copy, -1, true);
        g_GL.Finish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_BlitRenderTexture)->Unit(benchmark::kMillisecond)->Iterations(kCopies);

// The peer: the same copy in plain GL, into a framebuffer of its own on the
// destination texture.
void BM_PlainGLShadedQuad(benchmark::State& state)
{
    Engine& engine = GetEngine();
    if (!engine.target.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    GfxDeviceGL& device = *engine.target.device;
    const GLuint source = GLuint(device.GetNativeTextureID(engine.source->GetTextureID()));
    const GLuint destination = GLuint(device.GetNativeTextureID(engine.destination->GetTextureID()));
    GLuint framebuffer = 0;
    g_GL.GenFramebuffersEXT(1, &framebuffer);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, destination, 0);
    const GLhandleARB program = LinkPlainGLProgram(kCopyProgram);
    g_GL.UseProgramObjectARB(program);
    const GLint unit = 0;
    g_GL.Uniform1ivARB(g_GL.GetUniformLocationARB(program, "_MainTex"), 1, &unit);
    g_GL.ActiveTextureARB(GL_TEXTURE0_ARB);
    g_GL.BindTexture(GL_TEXTURE_2D, source);
    g_GL.Viewport(0, 0, kWidth, kHeight);
    g_GL.Disable(GL_DEPTH_TEST);
    g_GL.DepthMask(GL_FALSE);
    g_GL.Disable(GL_CULL_FACE);
    g_GL.Disable(GL_BLEND);
    g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.MatrixMode(GL_PROJECTION);
    g_GL.LoadIdentity();
    g_GL.MatrixMode(GL_MODELVIEW);
    g_GL.LoadIdentity();
    for (auto _ : state)
    {
        g_GL.Begin(GL_TRIANGLE_STRIP);
        const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (const auto& c : corners)
        {
            g_GL.TexCoord3f(c[0], c[1], 0.0f);
            g_GL.Vertex3f(c[0] * 2.0f - 1.0f, c[1] * 2.0f - 1.0f, 0.0f);
        }
        g_GL.End();
        g_GL.Finish();
    }
    g_GL.UseProgramObjectARB(0);
    g_GL.DeleteObjectARB(program);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    g_GL.DeleteFramebuffersEXT(1, &framebuffer);
    // The engine's own idea of the bound target and state is stale now.
    device.InvalidateState();
    RenderTexture::SetActive(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_PlainGLShadedQuad)->Unit(benchmark::kMillisecond)->Iterations(kCopies);

// For scale: the same two textures behind framebuffers of their own, copied
// without a shader.
void BM_GLBlitFramebuffer(benchmark::State& state)
{
    Engine& engine = GetEngine();
    if (!engine.target.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    GfxDeviceGL& device = *engine.target.device;
    const GLuint names[2] = {GLuint(device.GetNativeTextureID(engine.source->GetTextureID())),
                             GLuint(device.GetNativeTextureID(engine.destination->GetTextureID()))};
    GLuint framebuffers[2] = {};
    g_GL.GenFramebuffersEXT(2, framebuffers);
    for (int i = 0; i < 2; ++i)
    {
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffers[i]);
        g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, names[i], 0);
    }
    g_GL.BindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, framebuffers[0]);
    g_GL.BindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, framebuffers[1]);
    for (auto _ : state)
    {
        g_GL.BlitFramebufferEXT(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        g_GL.Finish();
    }
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    g_GL.DeleteFramebuffersEXT(2, framebuffers);
    // The engine's own idea of the bound target is stale now.
    device.InvalidateState();
    RenderTexture::SetActive(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_GLBlitFramebuffer)->Unit(benchmark::kMillisecond)->Iterations(kCopies);

Matrix4x4f RendererMatrix(int i)
{
    Matrix4x4f m;
    m.SetTranslate(Vector3f(float(i % 100), float(i / 100), 0.0f));
    return m;
}

// A frame's renderers from their pool: made, set up, destroyed.
void BM_IntermediateRenderersPooled(benchmark::State& state)
{
    Engine& engine = GetEngine();
    std::vector<MeshIntermediateRenderer*> renderers(kRenderers);
    const AABB bounds = engine.mesh->GetBounds();
    for (auto _ : state)
    {
        for (int i = 0; i < kRenderers; ++i)
        {
            renderers[size_t(i)] = new MeshIntermediateRenderer();
            renderers[size_t(i)]->Initialize(RendererMatrix(i), engine.mesh, bounds, engine.copy, 0, true, true, 0);
        }
        for (MeshIntermediateRenderer* renderer : renderers)
            delete renderer;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRenderers);
}
BENCHMARK(BM_IntermediateRenderersPooled)->Unit(benchmark::kMicrosecond);

// The peer: the same renderers in blocks from malloc.
void BM_IntermediateRenderersMalloc(benchmark::State& state)
{
    Engine& engine = GetEngine();
    std::vector<MeshIntermediateRenderer*> renderers(kRenderers);
    const AABB bounds = engine.mesh->GetBounds();
    for (auto _ : state)
    {
        for (int i = 0; i < kRenderers; ++i)
        {
            void* block = std::malloc(sizeof(MeshIntermediateRenderer));
            renderers[size_t(i)] = ::new (block) MeshIntermediateRenderer();
            renderers[size_t(i)]->Initialize(RendererMatrix(i), engine.mesh, bounds, engine.copy, 0, true, true, 0);
        }
        for (MeshIntermediateRenderer* renderer : renderers)
        {
            renderer->~MeshIntermediateRenderer();
            std::free(renderer);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRenderers);
}
BENCHMARK(BM_IntermediateRenderersMalloc)->Unit(benchmark::kMicrosecond);

// The whole queueing as Graphics.DrawMesh does it, into a camera's list, then cleared.
void BM_IntermediateRenderersQueued(benchmark::State& state)
{
    Engine& engine = GetEngine();
    IntermediateRenderers list;
    for (auto _ : state)
    {
        for (int i = 0; i < kRenderers; ++i)
            AddMeshIntermediateRenderer(RendererMatrix(i), engine.mesh, engine.copy, 0, true, true, 0, &list);
        list.Clear(0);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRenderers);
}
BENCHMARK(BM_IntermediateRenderersQueued)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    const int result = RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_BlitRenderTexture", "BM_PlainGLShadedQuad", "the same shaded quad in plain GL"},
         {"BM_BlitRenderTexture", "BM_GLBlitFramebuffer", "glBlitFramebufferEXT between the same textures"},
         {"BM_IntermediateRenderersPooled", "BM_IntermediateRenderersMalloc", "malloc and free of the same blocks"},
         {"BM_IntermediateRenderersQueued", "BM_IntermediateRenderersMalloc", "malloc and free of the same blocks"}},
        // llvmpipe draws on threads of its own: the wall clock is what a copy costs.
        true);
    Engine& engine = GetEngine();
    if (engine.target.device)
    {
        GetTemporaryRenderTexturePool().ReleaseAll();
        DestroyObjectImmediateChecked(engine.mesh, false);
        SetGfxDevice(nullptr);
    }
    return result;
}
