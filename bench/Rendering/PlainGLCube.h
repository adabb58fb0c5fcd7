#pragma once
// The scene's cube as the plain GL peers draw it: positions and normals
// interleaved in one buffer, 16-bit indices in the other.

#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Tests/Rendering/CubeScene.h"

#include <cstdint>
#include <vector>

// Static vertex and 16-bit index buffers, the two the caller made, filled and
// left bound; returns the index count.
template <class Vertex>
inline GLsizei UploadPlainGLBuffers(const GLuint buffers[2], const std::vector<Vertex>& vertices,
                                    const std::vector<uint32_t>& indices)
{
    const std::vector<uint16_t> shortIndices(indices.begin(), indices.end());
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, buffers[0]);
    g_GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(vertices.size() * sizeof(Vertex)), vertices.data(),
                       GL_STATIC_DRAW_ARB);
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, buffers[1]);
    g_GL.BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLsizeiptrARB(shortIndices.size() * sizeof(uint16_t)),
                       shortIndices.data(), GL_STATIC_DRAW_ARB);
    return GLsizei(shortIndices.size());
}

// Fills the two buffers the caller made and returns the index count: one
// cube, or one cube at each of `offsets` (world space, for one draw of them all).
inline GLsizei UploadPlainGLCube(const GLuint buffers[2], const std::vector<Vector3f>& offsets = {Vector3f::zero})
{
    std::vector<Vector3f> positions, normals;
    std::vector<uint32_t> indices;
    CubeGeometry(positions, normals, indices);
    std::vector<float> interleaved;
    std::vector<uint32_t> allIndices;
    for (const Vector3f& offset : offsets)
    {
        const uint32_t first = uint32_t(interleaved.size() / 6);
        for (size_t i = 0; i < positions.size(); ++i)
        {
            const Vector3f p = positions[i] + offset;
            interleaved.insert(interleaved.end(), {p.x, p.y, p.z, normals[i].x, normals[i].y, normals[i].z});
        }
        for (uint32_t index : indices)
            allIndices.push_back(first + index);
    }
    return UploadPlainGLBuffers(buffers, interleaved, allIndices);
}

// The state the engine draws opaque cubes with (back faces culled, clockwise
// in front, as the device has it for an upright target). The peers call it
// before their clear, since the context is shared: left to what the benchmark
// before them used (the deferred frame ends with culling off and depth test
// "always"), a peer would rasterize every back face and overdraw, and its
// figure would depend on which benchmarks ran first.
inline void SetPlainGLCubeState()
{
    g_GL.Enable(GL_DEPTH_TEST);
    g_GL.DepthFunc(GL_LEQUAL);
    g_GL.DepthMask(GL_TRUE);
    g_GL.Enable(GL_CULL_FACE);
    g_GL.CullFace(GL_BACK);
    g_GL.FrontFace(GL_CW);
    g_GL.Disable(GL_BLEND);
    g_GL.Disable(GL_ALPHA_TEST);
    g_GL.Disable(GL_STENCIL_TEST);
    g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_GL.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// Draws the uploaded cube once per world matrix: the model-view through the
// fixed-function matrix, the world matrix through the program's uniform.
inline void DrawPlainGLCubes(const GLuint buffers[2], GLsizei indexCount, const Matrix4x4f& view,
                             const std::vector<Matrix4x4f>& worlds, GLint object2World)
{
    g_GL.MatrixMode(GL_MODELVIEW);
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, buffers[0]);
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, buffers[1]);
    g_GL.EnableClientState(GL_VERTEX_ARRAY);
    g_GL.EnableClientState(GL_NORMAL_ARRAY);
    g_GL.VertexPointer(3, GL_FLOAT, 24, nullptr);
    g_GL.NormalPointer(GL_FLOAT, 24, reinterpret_cast<const void*>(12));
    for (const Matrix4x4f& world : worlds)
    {
        const Matrix4x4f modelView = view * world;
        g_GL.LoadMatrixf(modelView.GetPtr());
        g_GL.UniformMatrix4fvARB(object2World, 1, GL_FALSE, world.GetPtr());
        g_GL.DrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT, nullptr);
    }
    g_GL.DisableClientState(GL_NORMAL_ARRAY);
    g_GL.DisableClientState(GL_VERTEX_ARRAY);
}
