/*
 * Turns the JSON of a "navMesh" description into a baked navigation mesh asset of a data file.
 * Listed meshes and boxes are parsed into one list of bake meshes, then baked to tiles and written
 * as a blob in the file's byte order. With "level" the asset is first added with an empty blob,
 * and the bake runs in a finisher of the file, when the level's objects can be read. The same
 * finisher puts fixed off-mesh links into the tiles, which rewrites the blob once more. Failures
 * come back as false or null with the reason in the caller's string.
 */
#include "Tools/DataBuilder/Navigation/Description/NavMeshDescription.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/Navigation/Assets/NavMesh.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/Navigation/Description/LevelGeometry.h"
#include "Tools/DataBuilder/Navigation/NavMeshBaker.h"
#include "Tools/DataBuilder/Navigation/NavMeshTileWriter.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <memory>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Large enough for any level a test or the demo describes, small enough that
// a mistyped count cannot ask the baker for gigabytes.
constexpr size_t kMaxDescribedVertices = 1 << 20;

// Returns false so that a caller can report and leave in one statement; functions returning a
// pointer write "Fail(...), nullptr" instead. The error pointer is written unchecked and must not
// be null.
bool Fail(std::string* error, const std::string& message)
{
    *error = message;
    return false;
}

// Takes an array of exactly count numbers. It sets no message, since the callers know what the
// value was for, and on failure out may already hold the leading elements.
bool ParseFloats(const json& value, float* out, size_t count)
{
    if (!value.is_array() || value.size() != count)
        return false;
    for (size_t i = 0; i < count; ++i)
    {
        if (!value[i].is_number())
            return false;
        // Finiteness is tested after narrowing, so a number such as 1e39, finite as a double but
        // beyond a float, is refused too.
        out[i] = value[i].get<float>();
        if (!std::isfinite(out[i]))
            return false;
    }
    return true;
}

// A missing "area" gives 0 and succeeds; one that is present must be an integer in range, so a
// mistake is reported and not read as 0.
bool ParseArea(const json& owner, int& area, std::string* error)
{
    area = 0;
    if (!owner.contains("area"))
        return true;
    int64_t number = 0;
    if (!GetJsonInteger(owner["area"], 0, 31, number))
        return Fail(error, "\"area\" is 0 to 31, not " + owner["area"].dump());
    area = int(number);
    return true;
}

// The transform of a mesh: position, rotation (a quaternion) and scale, each optional.
bool ParseTransform(const json& mesh, Matrix4x4f& transform, std::string* error)
{
    // The defaults are the identity: no offset, the quaternion with w = 1, and unit scale. Each
    // key that is left out keeps its part of that.
    float position[3] = {0, 0, 0}, rotation[4] = {0, 0, 0, 1}, scale[3] = {1, 1, 1};
    if (mesh.contains("position") && !ParseFloats(mesh["position"], position, 3))
        return Fail(error, "\"position\" is [x, y, z], not " + mesh["position"].dump());
    if (mesh.contains("rotation") && !ParseFloats(mesh["rotation"], rotation, 4))
        return Fail(error, "\"rotation\" is a quaternion [x, y, z, w], not " + mesh["rotation"].dump());
    if (mesh.contains("scale") && !ParseFloats(mesh["scale"], scale, 3))
        return Fail(error, "\"scale\" is [x, y, z], not " + mesh["scale"].dump());
    // The quaternion may have any usable length and is divided by it below: [0, 0, 0, 2] has
    // length 2 and becomes [0, 0, 0, 1].
    const float length =
        std::sqrt(rotation[0] * rotation[0] + rotation[1] * rotation[1] + rotation[2] * rotation[2] + rotation[3] * rotation[3]);
    // The default rotation has length 1, so this can fail only when "rotation" was given. That is
    // what makes reading the key for the message valid on a const object.
    if (!(length > 1e-6f))
        return Fail(error, "\"rotation\" " + mesh["rotation"].dump() + " is no rotation");
    const Quaternionf q(rotation[0] / length, rotation[1] / length, rotation[2] / length, rotation[3] / length);
    transform.SetTRS(Vector3f(position[0], position[1], position[2]), q, Vector3f(scale[0], scale[1], scale[2]));
    return true;
}

// Appends to out, which therefore has to arrive empty. The vertices stay in the mesh's own space;
// the transform is stored beside them and not applied here.
bool ParseMesh(const json& mesh, NavMeshBakeMesh& out, std::string* error)
{
    if (!mesh.is_object())
        return Fail(error, "a mesh of \"navMesh\" is an object, not " + mesh.dump());
    // Unknown keys are refused because most keys are optional: a misspelt "scale" would otherwise
    // bake at the default size without a word.
    const std::string unknown =
        UnknownKeyMessage(mesh, {"vertices", "triangles", "area", "position", "rotation", "scale"}, "a navMesh mesh");
    if (!unknown.empty())
        return Fail(error, unknown);
    // The count is checked before anything is copied, so an oversized list costs no further
    // memory.
    if (!mesh.contains("vertices") || !mesh["vertices"].is_array() || mesh["vertices"].size() > kMaxDescribedVertices)
        return Fail(error, "a navMesh mesh needs \"vertices\": [[x, y, z], ...]");
    for (const json& vertex : mesh["vertices"])
    {
        float v[3];
        if (!ParseFloats(vertex, v, 3))
            return Fail(error, "a vertex is [x, y, z] of finite numbers, not " + vertex.dump());
        out.vertices.push_back(Vector3f(v[0], v[1], v[2]));
    }
    // A multiple of three is required: 7 indices are refused, 6 make two triangles. An empty list
    // passes.
    if (!mesh.contains("triangles") || !mesh["triangles"].is_array() || mesh["triangles"].size() % 3 != 0 ||
        mesh["triangles"].size() > 3 * kMaxDescribedVertices)
        return Fail(error, "a navMesh mesh needs \"triangles\": three vertex indices each");
    for (const json& index : mesh["triangles"])
    {
        int64_t number = 0;
        // Needs the vertices read first. With 4 vertices the range is 0 to 3; with none it is 0 to
        // -1, which admits no index. The size is cast before subtracting, because 0 - 1 would wrap
        // as unsigned.
        if (!GetJsonInteger(index, 0, int64_t(out.vertices.size()) - 1, number))
            return Fail(error, "a triangle index is 0 to the vertex count - 1, not " + index.dump());
        out.triangles.push_back(int(number));
    }
    return ParseArea(mesh, out.area, error) && ParseTransform(mesh, out.transform, error);
}

// A box as the twelve triangles of its faces, outward.
bool ParseBox(const json& box, NavMeshBakeMesh& out, std::string* error)
{
    if (!box.is_object())
        return Fail(error, "a box of \"navMesh\" is an object, not " + box.dump());
    const std::string unknown = UnknownKeyMessage(box, {"min", "max", "area"}, "a navMesh box");
    if (!unknown.empty())
        return Fail(error, unknown);
    float lo[3], hi[3];
    // Only the height may be zero: min [0, 0, 0] with max [4, 0, 4] is a valid flat floor, while
    // equal x or z values are refused.
    if (!box.contains("min") || !box.contains("max") || !ParseFloats(box["min"], lo, 3) || !ParseFloats(box["max"], hi, 3) ||
        !(lo[0] < hi[0] && lo[1] <= hi[1] && lo[2] < hi[2]))
        return Fail(error, "a box is {\"min\": [x, y, z], \"max\": [x, y, z]} with min below max, not " + box.dump());
    // The bits of a corner's number choose between min and max on each axis. Corner 5 is binary
    // 101, so it takes max x, min y and max z. The face table below depends on this numbering.
    for (int i = 0; i < 8; ++i)
        out.vertices.push_back(Vector3f((i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]));
    // Faces by their corner indices (bit 0 x, bit 1 y, bit 2 z), wound so that the top faces up.
    const int faces[6][4] = {{2, 6, 7, 3}, {0, 1, 5, 4}, {0, 4, 6, 2}, {1, 3, 7, 5}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    // Splits each quad into two triangles that share its first corner and keep its winding: {2, 6,
    // 7, 3} gives 2, 6, 7 and 2, 7, 3, both facing up.
    for (const auto& face : faces)
        out.triangles.insert(out.triangles.end(), {face[0], face[1], face[2], face[0], face[2], face[3]});
    // A box accepts no position, rotation or scale, so the identity leaves its corners where the
    // description put them.
    out.transform.SetIdentity();
    return ParseArea(box, out.area, error);
}

// Overwrites just the settings that are named; the others keep the value out came with. Keys read
// before a failing one are already stored.
bool ParseSettings(const json& settings, NavMeshBakeSettings& out, std::string* error)
{
    if (!settings.is_object())
        return Fail(error, "\"settings\" of \"navMesh\" is an object");
    // Pairs each float setting's key with the field it fills. A new float setting needs only a row
    // here, and a key without a row is reported as unknown.
    struct Number
    {
        const char* key;
        float* value;
    } numbers[] = {{"cellSize", &out.cellSize},
                   {"cellHeight", &out.cellHeight},
                   {"agentRadius", &out.agentRadius},
                   {"agentHeight", &out.agentHeight},
                   {"agentClimb", &out.agentClimb},
                   {"agentSlope", &out.agentSlope},
                   {"minRegionArea", &out.minRegionArea},
                   {"maxEdgeError", &out.maxEdgeError},
                   {"detailSampleDistance", &out.detailSampleDistance},
                   {"detailSampleMaxError", &out.detailSampleMaxError}};
    for (auto it = settings.begin(); it != settings.end(); ++it)
    {
        // Handled ahead of the table because it is an integer with a range of its own, while the
        // table points at floats.
        if (it.key() == "tileSize")
        {
            int64_t size = 0;
            if (!GetJsonInteger(it.value(), 8, 1024, size))
                return Fail(error, "\"tileSize\" is 8 to 1024 cells, not " + it.value().dump());
            out.tileSize = int(size);
            continue;
        }
        Number* found = nullptr;
        for (Number& number : numbers)
            if (it.key() == number.key)
                found = &number;
        if (found == nullptr)
            return Fail(error, "no key '" + it.key() + "' in the navMesh settings");
        if (!it.value().is_number() || !std::isfinite(it.value().get<double>()))
            return Fail(error, "\"" + it.key() + "\" is a number, not " + it.value().dump());
        *found->value = it.value().get<float>();
    }
    return true;
}

// ---- Links baked into their tiles' connections.

constexpr int kOffMeshLinkClass = 191;

// A member that was not found reads as 0, so for the links below a missing flag means off and a
// missing area means 0. Kinds other than kReal are read through the integer.
double NumberOf(const SerializedValue* value)
{
    if (value == nullptr)
        return 0.0;
    return value->kind == SerializedValue::kReal ? value->real : double(value->integer);
}

// The world position of a described Transform, through its parents.
bool WorldPosition(DataBuilder& builder, const BuilderObject* transform, Vector3f& out)
{
    // The local origin taken through the world matrix is the transform's own position, with the
    // parents' rotation and scale accounted for.
    Matrix4x4f world;
    if (!DescribedWorldMatrix(builder, transform, world))
        return false;
    out = world.MultiplyPoint3(Vector3f(0, 0, 0));
    return true;
}

// Ties a connection to the component it came from. The object is the builder's and is not owned
// here; it is kept so the reference can be written back to it.
struct BakedLink
{
    BuilderObject* link;
    NavMeshOffMeshConnectionDescription connection;
};

// The file's OffMeshLinks at fixed positions (no auto-update) between two
// described transforms, of an area that can be crossed.
std::vector<BakedLink> FixedLinks(DataBuilder& builder, const std::string& file)
{
    std::vector<BakedLink> links;
    for (BuilderObject* object : builder.GetFileObjects(file))
    {
        // Objects marked as removed are still in the builder's list and have to be passed over.
        if (object->classID != kOffMeshLinkClass || object->removed)
            continue;
        const TypeTree& tree = object->typeTree;
        if (NumberOf(FindMember(tree, object->value, "m_AutoUpdatePositions")) != 0.0)
            continue;
        const double area = NumberOf(FindMember(tree, object->value, "m_NavMeshLayer"));
        // The range is checked while the value is still a double, so the later cast to int stays
        // within 0 to 31.
        if (area == kNotWalkableArea || area < 0 || area > 31)
            continue;
        const std::string start = ReferencedObjectName(FindMember(tree, object->value, "m_Start"));
        const std::string end = ReferencedObjectName(FindMember(tree, object->value, "m_End"));
        // Both ends must name a transform whose position can be worked out. A link that fails this
        // is left out without an error, and its component is not touched.
        BakedLink baked{object, {}};
        if (start.empty() || end.empty() || !WorldPosition(builder, builder.FindObject(start), baked.connection.start) ||
            !WorldPosition(builder, builder.FindObject(end), baked.connection.end))
            continue;
        baked.connection.area = int(area);
        baked.connection.bidirectional = NumberOf(FindMember(tree, object->value, "m_BiDirectional")) != 0.0;
        baked.connection.costOverride = float(NumberOf(FindMember(tree, object->value, "m_CostOverride")));
        // Negative costs all become -1, so -5 is stored as -1 while 0 stays 0. The negated
        // comparison also catches NaN.
        if (!(baked.connection.costOverride >= 0.0f))
            baked.connection.costOverride = -1.0f;
        // Names the connection until its reference is known.
        baked.connection.userId = std::uint32_t(links.size() + 1);
        // Only accepted links reach this point, so the ids run from 1 without gaps and id n
        // belongs to element n - 1. BakeLinks relies on that.
        links.push_back(baked);
    }
    return links;
}

// A file the builder does not know is written little-endian. Callers take an empty result as
// failure, with the cause in reason.
std::vector<unsigned char> BlobOf(DataBuilder& builder, const std::string& file, const NavMeshTileSetDescription& set,
                                  std::string* reason)
{
    const BuilderFile* target = builder.FindFile(file);
    const NavMeshByteOrder order = target && target->options.bigEndian ? NavMeshByteOrder::Big : NavMeshByteOrder::Little;
    return WriteNavMeshTileSet(set, order, reason);
}

// Run when the level's file is built: every link of the level is described
// by then. Each fixed link becomes a connection of the tile its start lies
// in, and its component keeps the connection's reference ("m_DtPolyRef").
bool BakeLinks(DataBuilder& builder, const std::string& file, const std::string& name,
               const NavMeshTileSetDescription& baked, std::string* error)
{
    std::vector<BakedLink> links = FixedLinks(builder, file);
    if (links.empty())
        return true;
    // Works on a copy, because the caller's tile set is const and stays without links.
    NavMeshTileSetDescription set = baked;
    for (BakedLink& link : links)
    {
        // Height is ignored: only x and z decide the tile. The bounds are inclusive, so a start at
        // x = 10 between tiles 0 to 10 and 10 to 20 fits both, and the break gives it to the first
        // one only. A start outside all tiles joins none.
        const Vector3f& p = link.connection.start;
        for (NavMeshTileDescription& tile : set.tiles)
            if (p.x >= tile.boundsMin.x && p.x <= tile.boundsMax.x && p.z >= tile.boundsMin.z && p.z <= tile.boundsMax.z)
            {
                link.connection.radius = tile.walkableRadius;
                tile.offMeshConnections.push_back(link.connection);
                break;
            }
    }
    std::string reason;
    // This first blob carries the temporary ids and serves only to find the references; a second
    // one, without them, is what the asset gets.
    std::vector<unsigned char> blob = BlobOf(builder, file, set, &reason);
    if (blob.empty())
        return Fail(error, "the navigation mesh '" + name + "' was not written with its links: " + reason);

    // The references come from the mesh the player will build from the blob.
    NavMesh* probe = static_cast<NavMesh*>(Object::CreateByClassID(ClassID(NavMesh), 0, kMemBaseObject, kCreateObjectDefault));
    if (!probe)
        return Fail(error, "no NavMesh could be made");
    // The tiled mesh is read only after the data is set and Create has run on it.
    probe->Reset();
    probe->SetMeshData(blob.data(), blob.size());
    probe->Create();
    // Zero stays for a link whose connection does not turn up in the mesh, such as one that starts
    // outside the tiles.
    std::vector<PolyRef> refs(links.size(), 0);
    if (const TiledNavMesh* mesh = probe->GetTiledNavMesh())
        for (int t = 0; t < mesh->GetMaxTiles(); ++t)
        {
            const NavMeshTile* tile = mesh->GetTile(t);
            // A tile slot may be unused and then has no header, which is tested before its count
            // is read.
            for (int c = 0; tile->header && c < tile->header->offMeshConCount; ++c)
            {
                // Maps the id back to its link: id 3 fills refs[2]. Ids outside 1 to the number of
                // links are ignored.
                const std::uint32_t id = tile->offMeshCons[c].userId;
                if (id >= 1 && id <= refs.size())
                    refs[id - 1] = mesh->GetOffMeshConnectionRef(t, c);
            }
        }
    // The tile pointers above belong to the probe, so it goes only after the references have been
    // copied out.
    DestroyOneObject(probe);
    // The player binds each link to its component's instance ID; the names were ours.
    for (NavMeshTileDescription& tile : set.tiles)
        for (NavMeshOffMeshConnectionDescription& connection : tile.offMeshConnections)
            connection.userId = 0;
    // The tiles and their connections keep the order they had in the probed blob. The references
    // were looked up by those positions, so nothing may be added, removed or sorted between the
    // two writes.
    blob = BlobOf(builder, file, set, &reason);

    BuilderObject* asset = builder.FindObject(name);
    if (asset == nullptr || blob.empty() || !builder.SetFields(*asset, {{"m_MeshData", json(blob)}}))
        return Fail(error, "the navigation mesh '" + name + "' did not take its links: " + builder.GetErrorText() + reason);
    // Every gathered link is written, including those whose reference stayed 0.
    for (std::size_t i = 0; i < links.size(); ++i)
        if (!builder.SetFields(*links[i].link, {{"m_DtPolyRef", refs[i]}}))
            return Fail(error, builder.GetErrorText());
    return true;
}

// Run when the level's file is built, with every object of it described:
// the level's own geometry joins the listed one, and the asset records the
// terrains it was baked over.
bool BakeLevel(DataBuilder& builder, const std::string& file, const std::string& name,
               const std::vector<NavMeshBakeMesh>& listed, const NavMeshBakeSettings& settings,
               const LevelBakeSettings& levelSettings, NavMeshTileSetDescription& set, std::string* error)
{
    LevelGeometry level;
    // The reason left in error is quoted in the new message, which is complete before Fail
    // overwrites the same string.
    if (!GatherLevelGeometry(builder, file, levelSettings, level, error))
        return Fail(error, "the navigation mesh '" + name + "' cannot bake its level: " + *error);
    std::vector<NavMeshBakeMesh> meshes = listed;
    meshes.insert(meshes.end(), level.meshes.begin(), level.meshes.end());
    if (meshes.empty())
        return Fail(error, "the navigation mesh '" + name + "' has nothing to bake: its level has no static mesh "
                           "renderer or terrain and it lists no geometry");
    std::string reason;
    // Starts from an empty tile set. The caller hands the filled one on to BakeLinks, so it must
    // hold the result of this bake alone.
    set = NavMeshTileSetDescription();
    if (!BakeNavMesh(meshes, settings, &set, &reason))
        return Fail(error, "the navigation mesh '" + name + "' did not bake: " + reason);
    const std::vector<unsigned char> blob = BlobOf(builder, file, set, &reason);
    if (blob.empty())
        return Fail(error, "the navigation mesh '" + name + "' was not written: " + reason);
    // Created as an array so that a level without terrains stores an empty list and not a null.
    // Each terrain data is a reference by name: "Ground" is written as "@Ground".
    json heightmaps = json::array();
    for (const LevelTerrain& terrain : level.terrains)
        heightmaps.push_back({{"position", {terrain.position.x, terrain.position.y, terrain.position.z}},
                              {"terrainData", "@" + terrain.terrainData}});
    // Replaces the empty blob the asset was added with.
    BuilderObject* asset = builder.FindObject(name);
    if (asset == nullptr || !builder.SetFields(*asset, {{"m_MeshData", json(blob)}, {"m_Heightmaps", heightmaps}}))
        return Fail(error, "the navigation mesh '" + name + "' did not take its bake: " + builder.GetErrorText());
    return true;
}
} // namespace

// Checks the whole description before creating anything, so a malformed one adds no object to the
// file. The name may be empty when there is no "level"; the asset then takes no links.
BuilderObject* AddDescribedNavMesh(DataBuilder& builder, const std::string& file, const std::string& name,
                                   const json& navMesh, std::string* error)
{
    if (!navMesh.is_object())
        return Fail(error, "\"navMesh\" is an object"), nullptr;
    const std::string unknown = UnknownKeyMessage(navMesh, {"meshes", "boxes", "level", "settings"}, "\"navMesh\"");
    if (!unknown.empty())
        return Fail(error, unknown), nullptr;
    std::vector<NavMeshBakeMesh> meshes;
    for (const char* key : {"meshes", "boxes"})
    {
        if (!navMesh.contains(key))
            continue;
        if (!navMesh[key].is_array())
            return Fail(error, std::string("\"") + key + "\" of \"navMesh\" is a list"), nullptr;
        for (const json& entry : navMesh[key])
        {
            NavMeshBakeMesh mesh;
            // The first letter tells "meshes" from "boxes", so another key in this list beginning
            // with m would need a different test. Each entry gets a fresh mesh because the parsers
            // append to it.
            if (!(key[0] == 'm' ? ParseMesh(entry, mesh, error) : ParseBox(entry, mesh, error)))
                return nullptr;
            meshes.push_back(std::move(mesh));
        }
    }
    const bool fromLevel = navMesh.contains("level");
    LevelBakeSettings levelSettings;
    if (fromLevel && !ParseLevelBakeSettings(navMesh["level"], levelSettings, error))
        return nullptr;
    // Tests the parsed list and not the keys, so "meshes": [] alone is refused as well.
    if (meshes.empty() && !fromLevel)
        return Fail(error, "\"navMesh\" needs \"meshes\", \"boxes\" or \"level\" to bake"), nullptr;
    // The finisher finds the asset again by its name, so without one the bake would have nowhere
    // to go.
    if (fromLevel && name.empty())
        return Fail(error, "a NavMesh baked from its level needs a \"name\""), nullptr;
    NavMeshBakeSettings settings;
    if (navMesh.contains("settings") && !ParseSettings(navMesh["settings"], settings, error))
        return nullptr;

    // Shared with the finisher, which runs after this function has returned. A direct bake fills
    // it here; a level bake fills it there.
    auto set = std::make_shared<NavMeshTileSetDescription>();
    std::vector<unsigned char> blob;
    // The level's objects are all described only once its file is built: a
    // bake of them waits until then.
    if (!fromLevel)
    {
        std::string reason;
        if (!BakeNavMesh(meshes, settings, set.get(), &reason))
            return Fail(error, "the navigation mesh '" + name + "' did not bake: " + reason), nullptr;
        // The asset's blob is stored in its file's byte order; the player converts other orders when it reads.
        blob = BlobOf(builder, file, *set, &reason);
        if (blob.empty())
            return Fail(error, "the navigation mesh '" + name + "' was not written: " + reason), nullptr;
    }

    NavMesh* asset = static_cast<NavMesh*>(
        Object::CreateByClassID(ClassID(NavMesh), 0, kMemBaseObject, kCreateObjectDefault));
    if (!asset)
        return Fail(error, "no NavMesh could be made"), nullptr;
    asset->Reset();
    asset->SetName(name.c_str());
    // For a level bake the blob is still empty here, and the asset only holds the place until
    // BakeLevel sets its data.
    asset->SetMeshData(blob.data(), blob.size());
    BuilderObject* object = builder.AddLiveObject(file, name, *asset);
    // The live asset only carries the values into the builder. It is destroyed before the result
    // is tested, so the failing path releases it too.
    DestroyOneObject(asset);
    if (object == nullptr)
        return Fail(error, builder.GetErrorText()), nullptr;
    // Named assets get the finisher even without "level", because links may still have to be
    // added. The parsed meshes are moved into it and must not be used afterwards.
    if (!name.empty())
        builder.AddFileFinisher(file, [file, name, set, fromLevel, meshes = std::move(meshes), settings,
                                       levelSettings](DataBuilder& b, std::string* failure) {
            // The level bake has to come first: BakeLinks copies the tile set it fills and
            // replaces the blob it stored.
            if (fromLevel && !BakeLevel(b, file, name, meshes, settings, levelSettings, *set, failure))
                return false;
            return BakeLinks(b, file, name, *set, failure);
        });
    return object;
}

void InstallNavMeshDescriptions()
{
    // Reads the installed hooks, changes one and puts them back, so the hooks others have set
    // remain in place.
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeNavMesh = AddDescribedNavMesh;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
