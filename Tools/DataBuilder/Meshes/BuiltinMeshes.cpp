// The primitive meshes of the built-in resources, generated here: unit sized,
// centred on the origin, front faces clockwise as seen from outside.

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/Meshes/MeshDescription.h"

#include <cmath>
#include <functional>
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
};
} // namespace

void AddBuiltinMeshes(DataBuilder& builder, const std::string& file)
{
    for (const Primitive& primitive : kPrimitives)
    {
        Geometry g = primitive.make();
        Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        if (!mesh)
            return;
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
        if (BuilderFile* target = builder.FindFile(file))
            target->nextPathID = primitive.pathID;
        // The file may already hold higher IDs; the table's ID is what counts.
        if (BuilderObject* object = AddMeshObject(builder, file, primitive.name, *mesh))
            object->pathID = primitive.pathID;
        DestroyOneObject(mesh);
    }
}
} // namespace databuilder
