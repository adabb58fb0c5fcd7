// The primitive meshes of the built-in resources, generated here: unit sized,
// centred on the origin, front faces clockwise as seen from outside.

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/Meshes/MeshDescription.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace databuilder
{
namespace
{
constexpr float kPi = 3.14159265358979f;

struct Geometry
{
    std::vector<Vector3f> positions, normals;
    std::vector<Vector2f> uvs;
    std::vector<uint32_t> triangles;

    uint32_t Add(const Vector3f& p, const Vector3f& n, const Vector2f& uv)
    {
        positions.push_back(p);
        normals.push_back(n);
        uvs.push_back(uv);
        return static_cast<uint32_t>(positions.size() - 1);
    }

    // Orders the corners so the face points along its vertices' normals; drops slivers.
    void Triangle(uint32_t a, uint32_t b, uint32_t c)
    {
        const Vector3f ab = positions[b] - positions[a], ac = positions[c] - positions[a];
        const Vector3f cross(ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x);
        if (cross.x * cross.x + cross.y * cross.y + cross.z * cross.z < 1e-12f)
            return;
        const Vector3f n = normals[a] + normals[b] + normals[c];
        if (cross.x * n.x + cross.y * n.y + cross.z * n.z < 0)
            std::swap(b, c);
        triangles.insert(triangles.end(), {a, b, c});
    }

    // A grid of (rows + 1) x (columns + 1) vertices from a surface function of (u, v) in [0, 1].
    void Grid(int rows, int columns, const std::function<void(float u, float v, Vector3f& p, Vector3f& n)>& surface)
    {
        const uint32_t first = static_cast<uint32_t>(positions.size());
        for (int r = 0; r <= rows; ++r)
            for (int c = 0; c <= columns; ++c)
            {
                const float u = static_cast<float>(c) / static_cast<float>(columns);
                const float v = static_cast<float>(r) / static_cast<float>(rows);
                Vector3f p, n;
                surface(u, v, p, n);
                Add(p, n, Vector2f(u, v));
            }
        const uint32_t stride = static_cast<uint32_t>(columns + 1);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
            {
                const uint32_t i = first + static_cast<uint32_t>(r) * stride + static_cast<uint32_t>(c);
                Triangle(i, i + stride, i + 1);
                Triangle(i + 1, i + stride, i + stride + 1);
            }
    }

    // A disc of radius 0.5 at height y facing up or down.
    void Cap(float y, bool up, int segments)
    {
        const Vector3f n(0, up ? 1.0f : -1.0f, 0);
        const uint32_t centre = Add(Vector3f(0, y, 0), n, Vector2f(0.5f, 0.5f));
        const uint32_t first = static_cast<uint32_t>(positions.size());
        for (int s = 0; s <= segments; ++s)
        {
            const float a = 2 * kPi * static_cast<float>(s) / static_cast<float>(segments);
            Add(Vector3f(0.5f * std::cos(a), y, 0.5f * std::sin(a)), n,
                Vector2f(0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)));
        }
        for (int s = 0; s < segments; ++s)
            Triangle(centre, first + static_cast<uint32_t>(s), first + static_cast<uint32_t>(s) + 1);
    }
};

Vector3f Normalized(const Vector3f& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0 ? Vector3f(v.x / length, v.y / length, v.z / length) : Vector3f(0, 1, 0);
}

Geometry MakeCube()
{
    Geometry g;
    const Vector3f axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const Vector3f& n : axes)
    {
        // Two directions across the face.
        const Vector3f a = std::fabs(n.y) > 0 ? Vector3f(1, 0, 0) : Vector3f(0, 1, 0);
        const Vector3f b(n.y * a.z - n.z * a.y, n.z * a.x - n.x * a.z, n.x * a.y - n.y * a.x);
        g.Grid(1, 1, [&](float u, float v, Vector3f& p, Vector3f& normal) {
            p = n * 0.5f + b * (u - 0.5f) + a * (v - 0.5f);
            normal = n;
        });
    }
    return g;
}

Geometry MakeSphere()
{
    Geometry g;
    g.Grid(16, 24, [](float u, float v, Vector3f& p, Vector3f& n) {
        const float theta = kPi * v, phi = 2 * kPi * u;
        n = Vector3f(std::sin(theta) * std::cos(phi), -std::cos(theta), std::sin(theta) * std::sin(phi));
        p = n * 0.5f;
    });
    return g;
}

Geometry MakeCylinder()
{
    Geometry g;
    g.Grid(1, 24, [](float u, float v, Vector3f& p, Vector3f& n) {
        const float phi = 2 * kPi * u;
        n = Vector3f(std::cos(phi), 0, std::sin(phi));
        p = Vector3f(0.5f * n.x, 2 * v - 1, 0.5f * n.z);
    });
    g.Cap(1, true, 24);
    g.Cap(-1, false, 24);
    return g;
}

Geometry MakeCapsule()
{
    // Height 2: hemispheres of radius 0.5 around y = -0.5 and y = 0.5, joined by a tube.
    Geometry g;
    g.Grid(18, 24, [](float u, float v, Vector3f& p, Vector3f& n) {
        const float phi = 2 * kPi * u;
        float theta, offset;
        if (v < 0.5f)
        {
            theta = kPi * (v / 0.5f) * 0.5f;
            offset = -0.5f;
        }
        else
        {
            theta = kPi * 0.5f + kPi * ((v - 0.5f) / 0.5f) * 0.5f;
            offset = 0.5f;
        }
        n = Vector3f(std::sin(theta) * std::cos(phi), -std::cos(theta), std::sin(theta) * std::sin(phi));
        p = n * 0.5f + Vector3f(0, offset, 0);
    });
    // The tube between the two rings at the equators.
    g.Grid(1, 24, [](float u, float v, Vector3f& p, Vector3f& n) {
        const float phi = 2 * kPi * u;
        n = Vector3f(std::cos(phi), 0, std::sin(phi));
        p = Vector3f(0.5f * n.x, v - 0.5f, 0.5f * n.z);
    });
    return g;
}

Geometry MakePlane()
{
    Geometry g;
    g.Grid(10, 10, [](float u, float v, Vector3f& p, Vector3f& n) {
        p = Vector3f(5 - 10 * u, 0, 5 - 10 * v);
        n = Vector3f(0, 1, 0);
    });
    return g;
}

Geometry MakeQuad()
{
    Geometry g;
    g.Grid(1, 1, [](float u, float v, Vector3f& p, Vector3f& n) {
        p = Vector3f(u - 0.5f, v - 0.5f, 0);
        n = Vector3f(0, 0, -1);
    });
    return g;
}

// The light volumes of the deferred loop: each must hold the unit sphere (or
// the spot light's cone up to its range) wholly inside, so its flat faces are
// pushed out until the nearest lies at distance 1.
void ScaleToEncloseUnitSphere(Geometry& g)
{
    float nearest = 1e30f;
    for (size_t t = 0; t + 2 < g.triangles.size(); t += 3)
    {
        const Vector3f& a = g.positions[g.triangles[t]];
        const Vector3f ab = g.positions[g.triangles[t + 1]] - a, ac = g.positions[g.triangles[t + 2]] - a;
        const Vector3f n = Normalized(Vector3f(ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x));
        nearest = std::min(nearest, std::fabs(n.x * a.x + n.y * a.y + n.z * a.z));
    }
    for (Vector3f& p : g.positions)
        p = p / nearest;
}

// Twelve corners of an icosahedron on the unit sphere, then each face split
// in four `subdivisions` times with the new corners put on the sphere. The
// two faces on an edge share its new corner: a light volume's vertices are
// shaded once each, on the drawing thread of a software rasterizer.
Geometry MakeIcosahedronSphere(int subdivisions)
{
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    std::vector<Vector3f> corners = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                                     {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    for (Vector3f& c : corners)
        c = Normalized(c);
    std::vector<uint32_t> faces = {0, 11, 5, 0, 5,  1,  0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                                   4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                                   6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
    for (int level = 0; level < subdivisions; ++level)
    {
        std::vector<uint32_t> split;
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> middles;
        for (size_t f = 0; f < faces.size(); f += 3)
        {
            const uint32_t a = faces[f], b = faces[f + 1], c = faces[f + 2];
            const auto middle = [&corners, &middles](uint32_t x, uint32_t y) {
                const auto [at, added] = middles.try_emplace({std::min(x, y), std::max(x, y)},
                                                             static_cast<uint32_t>(corners.size()));
                if (added)
                    corners.push_back(Normalized(corners[x] + corners[y]));
                return at->second;
            };
            const uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            split.insert(split.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        faces.swap(split);
    }
    Geometry g;
    for (const Vector3f& c : corners)
        g.Add(c, c, Vector2f(0, 0));
    for (size_t f = 0; f < faces.size(); f += 3)
        g.Triangle(faces[f], faces[f + 1], faces[f + 2]);
    ScaleToEncloseUnitSphere(g);
    return g;
}

// Split once (80 faces; its faces lie 0.93 of its corners' radius out):
// every light volume is drawn twice, and a software rasterizer sets up and
// bins each triangle on the drawing thread, so a second split (320 faces)
// costs more there than the pixels it saves: the once-split volume covers
// about 15% more than the light's disc, the twice-split one 4%, and past the
// range the attenuation is zero.
Geometry MakeIcosphere()
{
    return MakeIcosahedronSphere(1);
}

Geometry MakeIcosahedron()
{
    return MakeIcosahedronSphere(0);
}

// A spot light's cone: the apex at the origin, a square base of side 2 at z = 1.
Geometry MakePyramid()
{
    Geometry g;
    const Vector3f centre(0, 0, 0.75f);
    const Vector3f corners[4] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    const Vector3f apex(0, 0, 0);
    const auto face = [&g, &centre](const Vector3f& a, const Vector3f& b, const Vector3f& c) {
        const Vector3f n = Normalized((a + b + c) / 3.0f - centre);
        g.Triangle(g.Add(a, n, Vector2f(0, 0)), g.Add(b, n, Vector2f(1, 0)), g.Add(c, n, Vector2f(0, 1)));
    };
    for (int i = 0; i < 4; ++i)
        face(apex, corners[i], corners[(i + 1) % 4]);
    face(corners[0], corners[1], corners[2]);
    face(corners[0], corners[2], corners[3]);
    return g;
}

struct Primitive
{
    const char* name;
    SInt64 pathID;
    Geometry (*make)();
};

// The built-in table's names and local IDs, in ID order (a new object's ID never falls below one given).
const Primitive kPrimitives[] = {
    {"Cube.fbx", 10202, MakeCube},           {"New-Cylinder.fbx", 10206, MakeCylinder},
    {"New-Sphere.fbx", 10207, MakeSphere},   {"New-Capsule.fbx", 10208, MakeCapsule},
    {"New-Plane.fbx", 10209, MakePlane},     {"Quad.fbx", 10210, MakeQuad},
    {"icosphere.fbx", 10211, MakeIcosphere}, {"icosahedron.fbx", 10212, MakeIcosahedron},
    {"pyramid.fbx", 10213, MakePyramid},
};
} // namespace

namespace
{
Mesh* MakeMesh(const Primitive& primitive)
{
    Geometry g = primitive.make();
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    if (!mesh)
        return nullptr;
    const uint32_t count = static_cast<uint32_t>(g.positions.size());
    std::vector<Vector4f> tangents(count);
    for (uint32_t v = 0; v < count; ++v)
    {
        const Vector3f& n = g.normals[v];
        const Vector3f side = std::fabs(n.y) > 0.99f ? Vector3f(1, 0, 0) : Normalized(Vector3f(-n.z, 0, n.x));
        tangents[v] = Vector4f(side.x, side.y, side.z, -1);
    }
    mesh->SetName(primitive.name);
    mesh->SetVertices(g.positions.data(), count);
    mesh->SetNormals(g.normals.data(), count);
    mesh->SetTangents(tangents.data(), count);
    mesh->SetUv(0, g.uvs.data(), count);
    mesh->SetTriangles(g.triangles.data(), static_cast<uint32_t>(g.triangles.size()), 0);
    mesh->RecalculateBounds();
    return mesh;
}
} // namespace

Mesh* MakeBuiltinMesh(const char* name)
{
    for (const Primitive& primitive : kPrimitives)
        if (std::strcmp(primitive.name, name) == 0)
            return MakeMesh(primitive);
    return nullptr;
}

void AddBuiltinMeshes(DataBuilder& builder, const std::string& file)
{
    for (const Primitive& primitive : kPrimitives)
    {
        Mesh* mesh = MakeMesh(primitive);
        if (!mesh)
            return;
        if (BuilderFile* target = builder.FindFile(file))
            target->nextPathID = primitive.pathID;
        // The file may already hold higher IDs; the table's ID is what counts.
        if (BuilderObject* object = AddMeshObject(builder, file, primitive.name, *mesh))
            object->pathID = primitive.pathID;
        DestroyOneObject(mesh);
    }
}
} // namespace databuilder
