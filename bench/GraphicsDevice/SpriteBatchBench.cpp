// Sprites drawn the way the sprite renderer draws them: 10,000 quads (four
// vertices of position and texture coordinates, six indices) a frame through
// the OpenGL device's sprite batches (groups of at most 2,048 indices, each
// sprite placed by its matrix and tinted), against the same quads transformed
// on the CPU into one client-side array of the same layout and drawn with plain
// GL vertex arrays in one glDrawElements. Both finish the frame on a headless
// llvmpipe context into a small render surface, sampling the same small sprite
// texture; the rate is sprites per second, on the wall clock, since llvmpipe
// rasterizes on threads of its own.

#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/GraphicsDevice/GLBenchTarget.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr int kSprites = 10000;
constexpr int kIndicesPerBatch = 2048;  // the sprite renderer's group limit
constexpr int kSpritesPerBatch = kIndicesPerBatch / 6;
constexpr uint32_t kChannels =
    (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);

struct SpriteVertex
{
    float position[3];
    float uv[2];
};

// The layout the device's batch writes for these channels: position, colour, uv.
struct DrawnVertex
{
    float position[3];
    uint32_t color;
    float uv[2];
};

struct Fixture : GLBenchTarget
{
    SpriteVertex quad[4] = {{{-1, 1, 0}, {0, 1}}, {{1, 1, 0}, {1, 1}}, {{-1, -1, 0}, {0, 0}}, {{1, -1, 0}, {1, 0}}};
    uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    std::vector<float> matrices;  // 16 per sprite: small quads spread over the target
    std::vector<uint32_t> colors;
    ChannelAssignments channels;
    TextureID texture;

    Fixture() : GLBenchTarget(64), matrices(16 * kSprites), colors(kSprites)
    {
        for (int s = 0; s < kSprites; ++s)
        {
            float* m = &matrices[16 * s];
            m[0] = m[5] = 0.01f;
            m[10] = m[15] = 1.0f;
            m[12] = -0.99f + 0.02f * float(s % 100);
            m[13] = -0.99f + 0.02f * float(s / 100);
            colors[s] = 0xff000000u | uint32_t(s * 2654435761u >> 8);
        }
        channels.Bind(kShaderChannelVertex, GetStandardInputSlot(kShaderChannelVertex));
        channels.Bind(kShaderChannelColor, GetStandardInputSlot(kShaderChannelColor));
        channels.Bind(kShaderChannelTexCoord0, GetStandardInputSlot(kShaderChannelTexCoord0));
        if (!device)
            return;
        // The sprite's texture. Without one, unit 0 would still hold the render
        // surface's own texture from its creation: a draw sampling the surface it
        // writes makes llvmpipe flush and copy on every draw.
        texture = device->CreateTextureID();
        const std::vector<uint8_t> white(4 * 4 * 4, 0xff);
        device->UploadTexture2D(texture, kTexDim2D, white.data(), int(white.size()), 4, 4, kTexFormatRGBA32, 1, 0, 0,
                                0, 0);
        device->SetTexture(kShaderFragment, 0, 0, texture, kTexDim2D, 0.0f);
    }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_SpriteBatches10000(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    GfxDevice& device = *fixture.device;
    for (auto _ : state)
    {
        for (int first = 0; first < kSprites; first += kSpritesPerBatch)
        {
            const int count = std::min(kSpritesPerBatch, kSprites - first);
            if (!device.BeginDynamicBatching(fixture.channels, kChannels, 4 * count, 6 * count, kPrimitiveTriangles))
            {
                state.SkipWithError("no batch");
                return;
            }
            for (int s = first; s < first + count; ++s)
                device.DynamicBatchSprite(&fixture.matrices[16 * s], fixture.quad, 4, fixture.indices, 6,
                                          fixture.colors[s]);
            device.EndDynamicBatching(0);
        }
        g_GL.Finish();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_SpriteBatches10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The least a program does to draw the same quads: each corner through its
// matrix into one array, the indices moved past the vertices before them, one
// draw (or, in the second form, one draw per batch-sized group, which tells the
// driver's cost per draw from the device's).
void PlainGLVertexArrays(benchmark::State& state, int spritesPerDraw)
{
    Fixture& fixture = GetFixture();
    if (!fixture.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    std::vector<DrawnVertex> vertices(4 * kSprites);
    std::vector<uint16_t> indices(6 * kSprites);
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    g_GL.EnableClientState(GL_VERTEX_ARRAY);
    g_GL.EnableClientState(GL_COLOR_ARRAY);
    g_GL.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    for (auto _ : state)
    {
        DrawnVertex* out = vertices.data();
        uint16_t* ix = indices.data();
        for (int s = 0; s < kSprites; ++s)
        {
            const float* m = &fixture.matrices[16 * s];
            for (const SpriteVertex& in : fixture.quad)
            {
                for (int row = 0; row < 3; ++row)
                    out->position[row] = m[row] * in.position[0] + m[4 + row] * in.position[1] +
                                         m[8 + row] * in.position[2] + m[12 + row];
                out->color = fixture.colors[s];
                out->uv[0] = in.uv[0];
                out->uv[1] = in.uv[1];
                ++out;
            }
            for (uint16_t i : fixture.indices)
                *ix++ = uint16_t(4 * s + i);
        }
        g_GL.VertexPointer(3, GL_FLOAT, sizeof(DrawnVertex), vertices[0].position);
        g_GL.ColorPointer(4, GL_UNSIGNED_BYTE, sizeof(DrawnVertex), &vertices[0].color);
        g_GL.TexCoordPointer(2, GL_FLOAT, sizeof(DrawnVertex), vertices[0].uv);
        for (int first = 0; first < kSprites; first += spritesPerDraw)
            g_GL.DrawElements(GL_TRIANGLES, 6 * std::min(spritesPerDraw, kSprites - first), GL_UNSIGNED_SHORT,
                              indices.data() + 6 * first);
        g_GL.Finish();
    }
    g_GL.DisableClientState(GL_VERTEX_ARRAY);
    g_GL.DisableClientState(GL_COLOR_ARRAY);
    g_GL.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    fixture.device->InvalidateState();
    state.SetItemsProcessed(state.iterations() * kSprites);
}

void BM_PlainGLVertexArrays10000(benchmark::State& state)
{
    PlainGLVertexArrays(state, kSprites);
}
BENCHMARK(BM_PlainGLVertexArrays10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainGLVertexArraysInBatchSizedDraws(benchmark::State& state)
{
    PlainGLVertexArrays(state, kSpritesPerBatch);
}
BENCHMARK(BM_PlainGLVertexArraysInBatchSizedDraws)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    const int result = RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_SpriteBatches10000", "BM_PlainGLVertexArrays10000", "plain GL vertex arrays"},
         {"BM_PlainGLVertexArraysInBatchSizedDraws", "BM_PlainGLVertexArrays10000", "plain GL vertex arrays"}});
    GetFixture().Release();
    return result;
}
