/*
 * Collects the static geometry of one level file as input for a navigation bake, and reads the
 * JSON settings that steer the choice. GatherLevelGeometry indexes the file's objects with
 * LevelIndex, then walks the renderers and after them the terrains, checking the owning game
 * object's settings before each. AddRenderer and AddTerrain turn a stored description back into an
 * engine object through ReadBack, copy out its vertices and triangles and append them to the
 * LevelGeometry. Both add to one running vertex count that caps the level. Objects are tied
 * together by name, and the first failure ends the gathering with its reason in error.
 */
#include "Tools/DataBuilder/Navigation/Description/LevelGeometry.h"

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace databuilder
{
namespace
{
constexpr int kGameObjectClass = 1;
constexpr int kTransformClass = 4;
constexpr int kMeshRendererClass = 23;
constexpr int kMeshFilterClass = 33;
constexpr int kMonoBehaviourClass = 114;
// Compared whole with the name a behaviour's m_Script refers to; LevelIndex passes over behaviours
// of other scripts.
constexpr const char* kTerrainScript = "builtin:Terrain";
// Enough for a level of several large terrains; a bake of more would take
// the builder's memory long before Recast finished.
constexpr size_t kMaxLevelVertices = size_t(1) << 23;

// Writes through error without a test, so callers must pass a valid string. The constant false
// lets them report and return in one statement.
bool LevelFail(std::string* error, const std::string& message)
{
    *error = message;
    return false;
}

// A missing field reads as 0, so a component without m_Enabled counts as disabled and a game
// object without m_IsActive as inactive.
double ValueNumber(const SerializedValue* value)
{
    if (value == nullptr)
        return 0.0;
    return value->kind == SerializedValue::kReal ? value->real : double(value->integer);
}

const SerializedValue* Member(const BuilderObject& object, const char* name)
{
    return FindMember(object.typeTree, object.value, name);
}

std::string Reference(const BuilderObject& object, const char* name)
{
    return ReferencedObjectName(Member(object, name));
}

// An object's stored bytes in this machine's order, as its class code reads them.
bool StoredBytes(DataBuilder& builder, const BuilderObject& object, dynamic_array<UInt8>& out)
{
    // Raw bytes are kept in the byte order of the object's file and are not swapped here, so those
    // of a big-endian file are refused. An object held as field values is encoded afresh below and
    // can come from a file of either order.
    if (object.usesBytes)
    {
        const BuilderFile* file = builder.FindFile(object.file);
        if (file && file->options.bigEndian)
            return false;
        out.assign(object.bytes.data(), object.bytes.data() + object.bytes.size());
        return true;
    }
    const std::vector<UInt8> encoded = EncodeObject(object.typeTree, object.value, false);
    out.assign(encoded.data(), encoded.data() + encoded.size());
    return true;
}

// An engine object read from a described one, gone with the scope.
template <class T>
struct ReadBack
{
    // The object may come back null; Read tests for that, so the member object may be used only
    // after Read has returned true.
    ReadBack() : object(static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault))) {}
    ~ReadBack()
    {
        if (object)
            DestroyOneObject(object);
    }
    // A copy would hold the same pointer, and both destructors would destroy the one object.
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;
    bool Read(DataBuilder& builder, const BuilderObject& described)
    {
        dynamic_array<UInt8> bytes(kMemTempAlloc);
        // The class is compared before any bytes are fetched, since the bytes of another class
        // would be read with the wrong layout. A reference to an object of the wrong class
        // therefore ends as a failed read.
        if (object == nullptr || described.classID != T::GetClassIDStatic() || !StoredBytes(builder, described, bytes))
            return false;
        ReadObjectFromVector(object, bytes, kNoTransferInstructionFlags);
        return true;
    }
    T* object;
};

// The level file's objects by the game object they belong to.
class LevelIndex
{
public:
    // Sorts the file's objects in one pass: game objects by their own name, transforms and mesh
    // filters by the name of their game object, renderers and terrains into lists in file order.
    // It keeps pointers to the builder's objects, not copies. If two objects share a key, the
    // later one replaces the earlier.
    LevelIndex(DataBuilder& builder, const std::string& file) : m_Builder(builder)
    {
        for (BuilderObject* object : builder.GetFileObjects(file))
        {
            if (object->removed)
                continue;
            if (object->classID == kGameObjectClass)
            {
                m_GameObjects[object->name] = object;
                continue;
            }
            const std::string owner = Reference(*object, "m_GameObject");
            switch (object->classID)
            {
                case kTransformClass:
                    m_Transforms[owner] = object;
                    break;
                case kMeshFilterClass:
                    m_MeshFilters[owner] = object;
                    break;
                case kMeshRendererClass:
                    renderers.push_back(object);
                    break;
                case kMonoBehaviourClass:
                    if (Reference(*object, "m_Script") == kTerrainScript)
                        terrains.push_back(object);
                    break;
                default:
                    break;
            }
        }
    }

    const BuilderObject* TransformOf(const std::string& gameObject) const { return Find(m_Transforms, gameObject); }
    const BuilderObject* MeshFilterOf(const std::string& gameObject) const { return Find(m_MeshFilters, gameObject); }

    // The game object and every parent are active (a parent outside the file counts as active).
    bool ActiveInHierarchy(const std::string& gameObject) const
    {
        // Climbs by names: game object to its Transform, m_Father to the parent Transform, and
        // that one's m_GameObject to the next name. With an active "Wall" under an inactive
        // "Room", the first pass finds Wall active and moves on to Room, and the second returns
        // false.
        std::string current = gameObject;
        // The bound ends the climb when fathers form a cycle, which would otherwise loop forever.
        for (int depth = 0; !current.empty() && depth < 256; ++depth)
        {
            const BuilderObject* object = Find(m_GameObjects, current);
            // At depth 0 the component's own game object is not in this file, so it does not
            // count; at a greater depth the missing one is a parent outside the file.
            if (object == nullptr)
                return depth > 0;
            if (ValueNumber(Member(*object, "m_IsActive")) == 0.0)
                return false;
            const BuilderObject* transform = Find(m_Transforms, current);
            const std::string father = transform ? Reference(*transform, "m_Father") : std::string();
            // The parent is looked up in the whole builder, not just in this file's maps, because
            // m_Father may name a Transform of another file.
            const BuilderObject* parent = father.empty() ? nullptr : m_Builder.FindObject(father);
            current = parent ? Reference(*parent, "m_GameObject") : std::string();
        }
        return true;
    }

    std::vector<BuilderObject*> renderers;
    std::vector<BuilderObject*> terrains;

private:
    static const BuilderObject* Find(const std::map<std::string, BuilderObject*>& map, const std::string& key)
    {
        auto found = map.find(key);
        return found == map.end() ? nullptr : found->second;
    }

    DataBuilder& m_Builder;
    std::map<std::string, BuilderObject*> m_GameObjects;
    std::map<std::string, BuilderObject*> m_Transforms;
    std::map<std::string, BuilderObject*> m_MeshFilters;
};

// A script component's field names a described object: stored, or still waiting for its script class.
std::string ScriptFieldReference(const BuilderObject& behaviour, const char* name)
{
    // A stored field decides even if its reference is empty; the pending text is consulted only
    // when the type tree has no such field.
    if (const SerializedValue* value = Member(behaviour, name))
        return ReferencedObjectName(value);
    if (behaviour.pendingScriptFields.empty())
        return std::string();
    // Parsing with exceptions turned off gives a discarded value for malformed text, which the
    // object test below rejects.
    const json fields = json::parse(behaviour.pendingScriptFields, nullptr, false);
    if (!fields.is_object() || !fields.contains(name) || !fields[name].is_string())
        return std::string();
    const std::string reference = fields[name].get<std::string>();
    // References are written with a leading '@': "@Ground" gives "Ground", while "Ground" and a
    // lone "@" give an empty name.
    return reference.size() > 1 && reference[0] == '@' ? reference.substr(1) : std::string();
}

// Follows renderer, game object, MeshFilter and mesh by name. A true result does not mean that
// something was added: a renderer without a described mesh, or with an empty one, is passed over.
// The result is appended to out only after every test has passed, so meshes and sources stay in
// step.
bool AddRenderer(DataBuilder& builder, const LevelIndex& level, const BuilderObject& renderer, int area,
                 LevelGeometry& out, size_t& vertexCount, std::string* error)
{
    const std::string owner = Reference(renderer, "m_GameObject");
    const BuilderObject* filter = level.MeshFilterOf(owner);
    const std::string meshName = filter ? Reference(*filter, "m_Mesh") : std::string();
    const BuilderObject* described = meshName.empty() ? nullptr : builder.FindObject(meshName);
    if (described == nullptr)
        return true;  // nothing to draw, nothing to walk on
    ReadBack<Mesh> mesh;
    if (!mesh.Read(builder, *described))
        return LevelFail(error, "the mesh '" + meshName + "' of game object '" + owner + "' cannot be read for the bake");
    NavMeshBakeMesh baked;
    baked.area = area;
    baked.vertices.resize(mesh.object->GetVertexCount());
    if (!baked.vertices.empty())
        mesh.object->GetVertices(baked.vertices.data());
    std::vector<uint32_t> triangles;
    mesh.object->GetTriangles(triangles);
    if (baked.vertices.empty() || triangles.empty())
        return true;
    for (uint32_t index : triangles)
    {
        // Checked here because these indices go on to the baker beside exactly this vertex list;
        // index 8 in a mesh of 8 vertices fails.
        if (index >= baked.vertices.size())
            return LevelFail(error, "the mesh '" + meshName + "' names a vertex it does not have");
        baked.triangles.push_back(int(index));
    }
    if (!DescribedWorldMatrix(builder, level.TransformOf(owner), baked.transform))
        return LevelFail(error, "game object '" + owner + "' has no Transform with a pose in the level's file");
    // Counted per renderer, not per mesh: three renderers of one 1000-vertex mesh add 3000.
    vertexCount += baked.vertices.size();
    if (vertexCount > kMaxLevelVertices)
        return LevelFail(error, "the level's geometry has more than " + std::to_string(kMaxLevelVertices) + " vertices");
    out.meshes.push_back(std::move(baked));
    out.sources.push_back(owner);
    return true;
}

// A terrain's heightmap as a grid of triangles, cell by cell, facing up.
bool AddTerrain(DataBuilder& builder, const LevelIndex& level, const BuilderObject& terrain, int area,
                LevelGeometry& out, size_t& vertexCount, std::string* error)
{
    const std::string owner = Reference(terrain, "m_GameObject");
    // m_TerrainData may still be waiting in the pending script fields, so a plain member lookup
    // would miss it.
    const std::string dataName = ScriptFieldReference(terrain, "m_TerrainData");
    const BuilderObject* described = dataName.empty() ? nullptr : builder.FindObject(dataName);
    if (described == nullptr)
        return LevelFail(error, "the terrain of game object '" + owner + "' names no TerrainData of the description");
    ReadBack<TerrainData> data;
    if (!data.Read(builder, *described))
        return LevelFail(error, "the terrain data '" + dataName + "' cannot be read for the bake");
    // A reference into the object that data owns, valid until this function returns.
    const Heightmap& heights = data.object->GetHeightmap();
    const int width = heights.GetWidth(), length = heights.GetHeight();
    // A cell needs two samples in each direction, so a single row or column has no surface.
    if (width < 2 || length < 2)
        return true;
    // Counted before the vertices are allocated, so an oversized heightmap fails without taking
    // the memory. Seven maps of 1025 x 1025 samples (1050625 each) stay under the limit of
    // 8388608, and an eighth goes over it.
    vertexCount += size_t(width) * size_t(length);
    if (vertexCount > kMaxLevelVertices)
        return LevelFail(error, "the level's geometry has more than " + std::to_string(kMaxLevelVertices) + " vertices");
    Matrix4x4f world;
    if (!DescribedWorldMatrix(builder, level.TransformOf(owner), world))
        return LevelFail(error, "game object '" + owner + "' has no Transform with a pose in the level's file");
    // A terrain keeps its position alone: rotation and scale do not reach its heightmap.
    const Vector3f position = world.MultiplyPoint3(Vector3f(0, 0, 0));
    // Only x and z are multiplied by the scale below; the height goes in as GetHeight returns it.
    const Vector3f& scale = heights.GetScale();
    NavMeshBakeMesh baked;
    baked.area = area;
    baked.transform.SetTranslate(position);
    baked.vertices.reserve(size_t(width) * size_t(length));
    for (int z = 0; z < length; ++z)
        for (int x = 0; x < width; ++x)
            baked.vertices.push_back(Vector3f(float(x) * scale.x, heights.GetHeight(x, z), float(z) * scale.z));
    // Each cell gives two triangles, six indices: a 3 x 3 heightmap has 9 vertices, 4 cells and 24
    // indices.
    baked.triangles.reserve(size_t(width - 1) * size_t(length - 1) * 6);
    for (int z = 0; z + 1 < length; ++z)
        for (int x = 0; x + 1 < width; ++x)
        {
            // Vertices lie row by row, so one step in z is width entries. With width 3, the cell
            // at x 1, z 0 has a = 1 and b = 4 and gives the triangles 1, 4, 5 and 1, 5, 2.
            // Reversing this order would turn the surface to face down.
            const int a = z * width + x, b = (z + 1) * width + x;
            baked.triangles.insert(baked.triangles.end(), {a, b, b + 1, a, b + 1, a + 1});
        }
    out.meshes.push_back(std::move(baked));
    out.terrains.push_back({dataName, position});
    out.sources.push_back(owner);
    return true;
}
} // namespace

// Keys left out keep the defaults already in out. Values are written as they are read, so after a
// failure out may be partly filled and should not be used.
bool ParseLevelBakeSettings(const json& level, LevelBakeSettings& out, std::string* error)
{
    if (!level.is_object())
        return LevelFail(error, "\"level\" of \"navMesh\" is an object: {\"objects\": {...}, \"terrains\": true}");
    const std::string unknown = UnknownKeyMessage(level, {"objects", "terrains"}, "\"level\"");
    if (!unknown.empty())
        return LevelFail(error, unknown);
    if (level.contains("terrains"))
    {
        if (!level["terrains"].is_boolean())
            return LevelFail(error, "\"terrains\" is true or false");
        out.terrains = level["terrains"].get<bool>();
    }
    if (!level.contains("objects"))
        return true;
    const json& objects = level["objects"];
    if (!objects.is_object())
        return LevelFail(error, "\"objects\" maps \"@gameObject\" to its navigation settings");
    for (auto it = objects.begin(); it != objects.end(); ++it)
    {
        // A lone "@" is refused too, since it would leave an empty name.
        if (it.key().size() < 2 || it.key()[0] != '@')
            return LevelFail(error, "\"objects\" names game objects as \"@name\", not \"" + it.key() + "\"");
        const json& entry = it.value();
        if (!entry.is_object())
            return LevelFail(error, "the navigation settings of " + it.key() + " are {\"static\": true, \"area\": n}");
        const std::string bad = UnknownKeyMessage(entry, {"static", "area"}, ("the navigation settings of " + it.key()).c_str());
        if (!bad.empty())
            return LevelFail(error, bad);
        LevelObjectSettings settings;
        if (entry.contains("static"))
        {
            if (!entry["static"].is_boolean())
                return LevelFail(error, "\"static\" of " + it.key() + " is true or false");
            settings.navigationStatic = entry["static"].get<bool>();
        }
        if (entry.contains("area"))
        {
            int64_t area = 0;
            if (!GetJsonInteger(entry["area"], 0, 31, area))
                return LevelFail(error, "\"area\" of " + it.key() + " is 0 to 31, not " + entry["area"].dump());
            settings.area = int(area);
        }
        // Stored without the '@', because GatherLevelGeometry looks up plain game object names.
        // {"@Wall": {"area": 3}} becomes the key "Wall" with area 3, still static.
        out.objects[it.key().substr(1)] = settings;
    }
    return true;
}

// Appends to out and does not clear it, so callers start with an empty LevelGeometry. After a
// failure it may hold what was gathered up to that point.
bool GatherLevelGeometry(DataBuilder& builder, const std::string& file, const LevelBakeSettings& settings,
                         LevelGeometry& out, std::string* error)
{
    const LevelIndex level(builder, file);
    // A name that matches nothing is most likely a typing error that would bake the wrong areas.
    for (const auto& named : settings.objects)
        if (level.TransformOf(named.first) == nullptr)
            return LevelFail(error, "\"objects\" names '" + named.first + "', which is no game object of the level's file");
    // The settings of a game object, or null when it stays out of the bake.
    auto settingsOf = [&](const BuilderObject& component) -> const LevelObjectSettings* {
        // Static because the lambda returns its address, which must stay valid after the call.
        static const LevelObjectSettings kDefault;
        if (ValueNumber(Member(component, "m_Enabled")) == 0.0)
            return nullptr;
        const std::string owner = Reference(component, "m_GameObject");
        auto found = settings.objects.find(owner);
        const LevelObjectSettings* chosen = found == settings.objects.end() ? &kDefault : &found->second;
        // "static": false takes out just the named game object and not its children, whose
        // settings are looked up under their own names. An inactive parent does take its children
        // out.
        return chosen->navigationStatic && level.ActiveInHierarchy(owner) ? chosen : nullptr;
    };
    // Shared by both loops, so the limit holds for renderers and terrains together.
    size_t vertexCount = 0;
    for (const BuilderObject* renderer : level.renderers)
        if (const LevelObjectSettings* chosen = settingsOf(*renderer))
            if (!AddRenderer(builder, level, *renderer, chosen->area, out, vertexCount, error))
                return false;
    if (settings.terrains)
        for (const BuilderObject* terrain : level.terrains)
            if (const LevelObjectSettings* chosen = settingsOf(*terrain))
                if (!AddTerrain(builder, level, *terrain, chosen->area, out, vertexCount, error))
                    return false;
    return true;
}
} // namespace databuilder
