/*
 * Translates primitive types into GL modes and counts, hands out vertex buffers, and replays
 * immediate-mode drawing. The immediate calls send nothing to GL as they arrive: ImmediateBegin
 * empties a word list, the calls after it append tagged commands, and ImmediateEnd decodes the
 * list between glBegin and glEnd, empties it and reports the draw to the frame statistics. The
 * writers and the decoder share one layout, a tag word followed by a fixed number of argument
 * words, so a change on one side has to be made on the other.
 */
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/StreamingVertexBufferGL.h"
#include "Runtime/GraphicsDevice/OpenGL/VBOGL.h"

#include <algorithm>
#include <cstring>

unsigned GetGLPrimitiveMode(GfxPrimitiveType type)
{
    switch (type)
    {
    case kPrimitiveTriangles: return GL_TRIANGLES;
    case kPrimitiveTriangleStripDeprecated: return GL_TRIANGLE_STRIP;
    case kPrimitiveQuads: return GL_QUADS;
    case kPrimitiveLines: return GL_LINES;
    case kPrimitiveLineStrip: return GL_LINE_STRIP;
    case kPrimitivePoints: return GL_POINTS;
    }
    return GL_TRIANGLES;
}

// Integer division drops vertices that don't complete a primitive, so 7 triangle-list vertices
// count as 2. Strips are clamped because a short one would go negative: a single vertex in a
// triangle strip gives max(-1, 0) = 0.
int CountGLPrimitives(GfxPrimitiveType type, int count)
{
    switch (type)
    {
    case kPrimitiveTriangles: return count / 3;
    case kPrimitiveTriangleStripDeprecated: return std::max(count - 2, 0);
    case kPrimitiveQuads: return count / 4;
    case kPrimitiveLines: return count / 2;
    case kPrimitiveLineStrip: return std::max(count - 1, 0);
    case kPrimitivePoints: return count;
    }
    return 0;
}

VBO* GfxDeviceGL::CreateVBO()
{
    VBO* vbo = ZARVO_NEW(VBOGL, kMemGfxDevice)(*this);
    OnCreateVBO(vbo);
    return vbo;
}

// Builds the streaming buffer on the first request and returns the same object for as long as
// m_DynamicVBO stays set.
StreamingVertexBuffer& GfxDeviceGL::GetDynamicVBO()
{
    if (!m_DynamicVBO)
        m_DynamicVBO = ZARVO_NEW(StreamingVertexBufferGL, kMemGfxDevice)(*this);
    return *m_DynamicVBO;
}

namespace
{
// Tags that open each recorded command. Counting the tag, vertex, normal and all-units texcoord
// commands take 4 words; colour takes 5, and so does the single-unit texcoord, which stores its
// unit ahead of the coordinates.
enum ImmediateCommand : uint32_t
{
    kImmediateVertex = 0,
    kImmediateNormal = 1,
    kImmediateColor = 2,
    kImmediateTexCoordAll = 3,
    kImmediateTexCoord = 4,
};

// Copies the bits instead of converting the number, so 1.0f is stored as 0x3F800000 and Float
// restores exactly the same value. Going through memcpy avoids the undefined behaviour of reading
// a float through an integer pointer.
uint32_t Word(float value)
{
    uint32_t word;
    std::memcpy(&word, &value, sizeof(word));
    return word;
}

float Float(uint32_t word)
{
    float value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}
} // namespace

void GfxDeviceGL::ImmediateBegin(GfxPrimitiveType type)
{
    // Kept until ImmediateEnd, which needs it for both the GL mode and the primitive count.
    m_ImmediateType = type;
    m_ImmediateCommands.clear();
    m_ImmediateCommands.shrink_to_fit();
}

void GfxDeviceGL::ImmediateVertex(float x, float y, float z)
{
    m_ImmediateCommands.insert(m_ImmediateCommands.end(), {kImmediateVertex, Word(x), Word(y), Word(z)});
}

void GfxDeviceGL::ImmediateNormal(float x, float y, float z)
{
    m_ImmediateCommands.insert(m_ImmediateCommands.end(), {kImmediateNormal, Word(x), Word(y), Word(z)});
}

void GfxDeviceGL::ImmediateColor(float r, float g, float b, float a)
{
    m_ImmediateCommands.insert(m_ImmediateCommands.end(), {kImmediateColor, Word(r), Word(g), Word(b), Word(a)});
}

void GfxDeviceGL::ImmediateTexCoordAll(float x, float y, float z)
{
    m_ImmediateCommands.insert(m_ImmediateCommands.end(), {kImmediateTexCoordAll, Word(x), Word(y), Word(z)});
}

void GfxDeviceGL::ImmediateTexCoord(int unit, float x, float y, float z)
{
    m_ImmediateCommands.insert(m_ImmediateCommands.end(),
                               {kImmediateTexCoord, static_cast<uint32_t>(unit), Word(x), Word(y), Word(z)});
}

void GfxDeviceGL::ImmediateEnd()
{
    if (m_ImmediateCommands.empty())
        return;
    // The vertices come from glVertex calls rather than buffers, so buffer bindings and slots are
    // cleared before the draw is prepared.
    m_VertexInput.BindArrayBuffer(0);
    m_VertexInput.BindElementBuffer(0);
    m_VertexInput.ClearSlots();
    m_VertexInput.Apply();
    BeforeDrawCall(true);

    // At least one set is fed even if the caps report 0, and the upper limit keeps the index into
    // m_Shadow.units in range.
    const int texCoordSets = std::clamp(GetGraphicsCaps().maxTexCoords, 1, kGLMaxTextureUnits);
    const std::vector<uint32_t>& words = m_ImmediateCommands;
    int vertices = 0;
    g_GL.Begin(GetGLPrimitiveMode(m_ImmediateType));
    for (size_t i = 0; i < words.size();)
    {
        switch (words[i])
        {
        case kImmediateVertex:
            g_GL.Vertex3f(Float(words[i + 1]), Float(words[i + 2]), Float(words[i + 3]));
            ++vertices;
            i += 4;
            break;
        case kImmediateNormal:
            g_GL.Normal3f(Float(words[i + 1]), Float(words[i + 2]), Float(words[i + 3]));
            i += 4;
            break;
        case kImmediateColor:
            g_GL.Color4f(Float(words[i + 1]), Float(words[i + 2]), Float(words[i + 3]), Float(words[i + 4]));
            i += 5;
            break;
        case kImmediateTexCoordAll:
            // Units that generate their coordinates keep them.
            for (int set = texCoordSets - 1; set >= 0; --set)
            {
                const int texGen = m_Shadow.units[set].texGen;
                if (texGen != 0 && texGen != -1)
                    continue;
                if (g_GL.MultiTexCoord3fARB)
                    g_GL.MultiTexCoord3fARB(GL_TEXTURE0 + set, Float(words[i + 1]), Float(words[i + 2]),
                                            Float(words[i + 3]));
                else if (set == 0)
                    g_GL.TexCoord3f(Float(words[i + 1]), Float(words[i + 2]), Float(words[i + 3]));
            }
            i += 4;
            break;
        // Without the multitexture entry point only unit 0 can be reached. Coordinates for other
        // units are dropped, but the command's 5 words are still consumed so that decoding stays
        // in step.
        case kImmediateTexCoord:
            if (g_GL.MultiTexCoord3fARB)
                g_GL.MultiTexCoord3fARB(GL_TEXTURE0 + words[i + 1], Float(words[i + 2]), Float(words[i + 3]),
                                        Float(words[i + 4]));
            else if (words[i + 1] == 0)
                g_GL.TexCoord3f(Float(words[i + 2]), Float(words[i + 3]), Float(words[i + 4]));
            i += 5;
            break;
        default:
            ErrorString("Unknown immediate type!");
            // Stepping one word on guarantees that the loop ends even when a tag is unknown.
            ++i;
            break;
        }
    }
    g_GL.End();
    m_ImmediateCommands.clear();
    m_ImmediateCommands.shrink_to_fit();

    int primitives = 0;
    switch (m_ImmediateType)
    {
    case kPrimitiveTriangles: primitives = vertices / 3; break;
    case kPrimitiveTriangleStripDeprecated: primitives = std::max(vertices - 2, 0); break;
    // Each quad counts as two triangles. Dividing first discards an incomplete quad: 10 vertices
    // give 10 / 4 * 2 = 4, whereas multiplying first would give 5.
    case kPrimitiveQuads: primitives = vertices / 4 * 2; break;
    case kPrimitiveLines: primitives = vertices / 2; break;
    default: return;
    }
    GetFrameStats().AddDrawCall(primitives, vertices);
}
