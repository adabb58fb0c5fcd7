/*
 * Builds textured quads and nine-slice grids in a fixed-size structure and streams them to the
 * device. The two builders differ in the direction of y: one serves rectangles with y down, the
 * other GUI elements with y up, and both use the same grid filler. DrawGUITexture resolves the
 * material and vertex colour, builds, then hands over to DrawGUITextureGeometry, which can also be
 * called with geometry built elsewhere. The default material is the state shared between draws;
 * its texture and scale are set again for each one.
 */
#include "Runtime/TextAndUI/GUI/GUITextureDrawing.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// These channels have to match the members of GUITextureVertex, position, colour and uv, because
// whole vertices are copied into the buffer as raw bytes.
constexpr uint32_t kGUITextureChannels =
    (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);

// By instance ID: the engine's clean-up destroys every object, and a later start makes it again.
InstanceID s_DefaultMaterial = 0;

// Halves go up for negative values too: -2.5 becomes -2, where std::round would give -3.
// Rectangles that slide across zero therefore keep a steady size.
float RoundHalfUp(float value)
{
    return std::floor(value + 0.5f);
}

bool IsPowerOfTwoSize(int size)
{
    // Zero and negative sizes are turned away before the cast, which would make a negative one a
    // large unsigned number.
    return size > 0 && IsPowerOfTwo(uint32_t(size));
}

// The 4 x 4 grid of the columns and rows given (row 0 first), two triangles a cell.
void FillGUITextureGrid(const float xs[4], const float ys[4], const float us[4], const float vs[4], ColorRGBA32 color,
                        GUITextureGeometry& out)
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            out.vertices[row * 4 + column] =
                GUITextureVertex{Vector3f(xs[column], ys[row], 0.0f), color, Vector2f(us[column], vs[row])};
    int i = 0;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            // A vertex's index is row * 4 + column, so v + 1 is the next column and v + 4 the next
            // row. The middle cell has v = 5 and the triangles 5, 9, 6 and 6, 9, 10. Nine cells of
            // six indices give 54, exactly kGUITextureMaxIndices.
            const uint16_t v = uint16_t(row * 4 + column);
            const uint16_t cell[6] = {v, uint16_t(v + 4), uint16_t(v + 1), uint16_t(v + 1), uint16_t(v + 4),
                                      uint16_t(v + 5)};
            std::memcpy(out.indices + i, cell, sizeof(cell));
            i += 6;
        }
    out.vertexCount = 16;
    out.indexCount = i;
}
} // namespace

void BuildGUITextureGeometry(const Rectf& rect, int textureWidth, int textureHeight, const Rectf& source, int left,
                             int right, int top, int bottom, ColorRGBA32 color, GUITextureGeometry& out)
{
    // A texture without a size gets a texel of 0, which avoids a division by zero and gives the
    // borders no extent in uv.
    const float texelX = textureWidth > 0 ? 1.0f / float(textureWidth) : 0.0f;
    const float texelY = textureHeight > 0 ? 1.0f / float(textureHeight) : 0.0f;
    // Edges are rounded, not the width, so neighbours that share an edge meet without a gap: x
    // 10.4 and width 20.3 give 10 and 31, and a rectangle starting at 30.7 starts at 31 too.
    const float xLeft = RoundHalfUp(rect.x);
    const float xRight = RoundHalfUp(rect.x + rect.width);
    const float yBottom = RoundHalfUp(rect.y + rect.height);
    const float yTop = RoundHalfUp(rect.y);
    // Row 0 is the bottom edge (v = source bottom): GUI y grows downwards, v upwards.
    const float xs[4] = {xLeft, xLeft + float(left), xRight - float(right), xRight};
    const float ys[4] = {yBottom, yBottom - float(bottom), yTop + float(top), yTop};
    // A border covers as many texels as it has pixels, which keeps it unstretched: a left border
    // of 4 on a 64-texel texture ends 4 / 64 = 0.0625 past the source's left edge.
    const float us[4] = {source.x, source.x + float(left) * texelX, source.x + source.width - float(right) * texelX,
                         source.x + source.width};
    const float vs[4] = {source.y, source.y + float(bottom) * texelY, source.y + source.height - float(top) * texelY,
                         source.y + source.height};

    if (left == 0 && right == 0 && top == 0 && bottom == 0)
    {
        // Without borders the inner rows and columns would coincide with the outer ones, so the
        // four grid corners suffice. The index order below winds the triangles the same way as a
        // grid cell.
        const int corners[4][2] = {{0, 0}, {3, 0}, {0, 3}, {3, 3}};  // (column, row)
        for (int v = 0; v < 4; ++v)
            out.vertices[v] = GUITextureVertex{Vector3f(xs[corners[v][0]], ys[corners[v][1]], 0.0f), color,
                                               Vector2f(us[corners[v][0]], vs[corners[v][1]])};
        const uint16_t quad[6] = {0, 2, 1, 1, 2, 3};
        std::memcpy(out.indices, quad, sizeof(quad));
        out.vertexCount = 4;
        out.indexCount = 6;
        return;
    }
    FillGUITextureGrid(xs, ys, us, vs, color, out);
}

void BuildGUIElementTextureGeometry(const Rectf& rect, int textureWidth, int textureHeight, int left, int right,
                                    int top, int bottom, ColorRGBA32 color, GUITextureGeometry& out)
{
    const float texelX = textureWidth > 0 ? 1.0f / float(textureWidth) : 0.0f;
    const float texelY = textureHeight > 0 ? 1.0f / float(textureHeight) : 0.0f;
    const float x0 = RoundHalfUp(rect.x), x3 = RoundHalfUp(rect.x + rect.width);
    const float y0 = RoundHalfUp(rect.y), y3 = RoundHalfUp(rect.y + rect.height);
    const float xs[4] = {x0, x0 + float(left), x3 - float(right), x3};
    // With y upwards, row 0 is the lower edge at y0 and pairs with v = 0, so positions and v grow
    // together. The grid is used even when all borders are 0; its outer cells then have no area.
    const float ys[4] = {y0, y0 + float(bottom), y3 - float(top), y3};
    const float us[4] = {0.0f, float(left) * texelX, 1.0f - float(right) * texelX, 1.0f};
    const float vs[4] = {0.0f, float(bottom) * texelY, 1.0f - float(top) * texelY, 1.0f};
    FillGUITextureGrid(xs, ys, us, vs, color, out);
}

Vector2f GetGUITextureScale(const Texture& texture)
{
    const Vector2f own(texture.GetUVScaleX(), texture.GetUVScaleY());
    const Texture2D* plain = dynamic_cast<const Texture2D*>(&texture);
    const int width = texture.GetDataWidth(), height = texture.GetDataHeight();
    const int storedWidth = texture.GetGLWidth(), storedHeight = texture.GetGLHeight();
    // The texture's own scale stands when it is not 2D, when both sizes are powers of two, when it
    // is stored at its data size, or when it is a Texture2D in the ARGB float format.
    if (texture.GetDimension() != kTexDim2D || (IsPowerOfTwoSize(width) && IsPowerOfTwoSize(height)) ||
        (storedWidth == width && storedHeight == height) || (plain && plain->GetTextureFormat() == kTexFormatARGBFloat))
        return own;
    // Mip-mapped textures lose their top levels to the master limit, padded ones the same way.
    const int skipped = texture.HasMipMap() ? Texture::GetMasterTextureLimit() : 0;
    // The share of the stored size that holds real texels: 100 stored as 128 gives 100 / 128 =
    // 0.78125. Both sizes are shifted by the skipped levels first, so the whole-number halving
    // matches the level in use: 5 stored as 8 with one level skipped gives 2 / 4, not 5 / 8. A
    // stored size shifted down to 0 gives 1 instead of a division by zero.
    auto ratio = [skipped](int size, int stored) {
        const int storedLevel = stored >> skipped;
        return storedLevel < 1 ? 1.0f : float(size >> skipped) / float(storedLevel);
    };
    return Vector2f(ratio(width, storedWidth) * own.x, ratio(height, storedHeight) * own.y);
}

Material* GetDefaultGUITextureMaterial()
{
    // The ID is looked up on each call, so a material destroyed elsewhere is noticed and made anew
    // instead of leaving a dangling pointer.
    if (Material* existing = dynamic_object_cast<Material>(Object::IDToPointer(s_DefaultMaterial)))
        return existing;
    Shader* shader = dynamic_object_cast<Shader>(
        BuiltinResourceServices::Get().GetResource(ClassID(Shader), "Internal-GUITexture.shader"));
    Material* material = shader ? Material::CreateMaterial(shader, kHideAndDontSave) : nullptr;
    // Storing 0 after a failure makes the next call try the shader again.
    s_DefaultMaterial = material ? material->GetInstanceID() : 0;
    return material;
}

void CleanupDefaultGUITextureMaterial()
{
    if (Object* material = Object::IDToPointer(s_DefaultMaterial))
        DestroyOneObject(material);
    s_DefaultMaterial = 0;
}

void DrawGUITexture(const Rectf& rect, Texture* texture, const Rectf& source, int left, int right, int top,
                    int bottom, ColorRGBA32 color, Material* material)
{
    Material* fallback = GetDefaultGUITextureMaterial();
    if (!texture)
    {
        ErrorString("DrawGUITexture: texture is null");
        return;
    }
    if (!material)
        material = fallback;
    if (!material)
        return;
    // The colour came by value, so the caller's stays as it was. This is the one swap on this path
    // and must precede the build.
    if (GetGraphicsCaps().needsToSwizzleVertexColors)
        std::swap(color.r, color.b);
    GUITextureGeometry geometry;
    BuildGUITextureGeometry(rect, texture->GetDataWidth(), texture->GetDataHeight(), source, left, right, top, bottom,
                            color, geometry);

    DrawGUITextureGeometry(geometry, *texture, *material);
}

void DrawGUITextureGeometry(const GUITextureGeometry& geometry, Texture& texture, Material& material)
{
    static const FastPropertyName mainTex("_MainTex");
    // Texture and scale are set before SetPass, which applies the material's properties to the
    // device. They stay on the material after the draw, also when it is the caller's own.
    material.SetTexture(mainTex, &texture);
    material.SetTextureScale(mainTex, GetGUITextureScale(texture));

    StreamingVertexBuffer& buffer = GetGfxDevice().GetDynamicVBO();
    Shader* shader = material.GetShader();
    const int subShader = shader ? shader->GetActiveSubShaderIndex() : 0;
    for (int pass = 0, passes = material.GetPassCount(); pass < passes; ++pass)
    {
        const VertexChannelBinding* channels = material.SetPass(pass, subShader);
        void* vertices = nullptr;
        uint16_t* indices = nullptr;
        // The geometry is streamed again for each pass: get a chunk, fill it, release it with the
        // counts written, then draw it. Unlike the loop in GUIText, a pass without channels, or a
        // buffer with no room, ends the whole draw.
        if (!channels || !buffer.GetChunk(kGUITextureChannels, geometry.vertexCount, geometry.indexCount,
                                          kChunkIndexedTriangles, &vertices, &indices))
            return;
        std::memcpy(vertices, geometry.vertices, sizeof(GUITextureVertex) * size_t(geometry.vertexCount));
        std::memcpy(indices, geometry.indices, sizeof(uint16_t) * size_t(geometry.indexCount));
        buffer.ReleaseChunk(geometry.vertexCount, geometry.indexCount);
        buffer.DrawChunk(reinterpret_cast<const ChannelAssignments&>(*channels));
    }
}
