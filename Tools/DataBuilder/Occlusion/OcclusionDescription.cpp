/*
 * Turns the "occlusion" part of a SceneSettings description into baked visibility data, and prints
 * stored data back for the dump. The work runs in two phases. AddDescribedOcclusion parses the
 * JSON and adds the object while the description is read, and BakeLevel runs later as a file
 * finisher, once the names in the settings can be resolved to objects. BakeLevel gets world boxes
 * from LevelObjects, hands them to BakeOcclusion, and stores the block with two reference arrays
 * whose order must match the order of the baked boxes. InstallOcclusionDescriptions connects both
 * directions to the data folder hooks.
 */
#include "Tools/DataBuilder/Occlusion/OcclusionDescription.h"

#include "Runtime/OcclusionCulling/OcclusionModule.h"

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/Occlusion/OcclusionBaker.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <memory>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Class IDs of the objects the bake reads.
constexpr int kTransformClass = 4;
constexpr int kMeshRendererClass = 23;
constexpr int kSceneSettingsClass = 29;
constexpr int kMeshFilterClass = 33;
constexpr int kOcclusionPortalClass = 41;

// The parsed form of the JSON. Occluders and objects stay plain names here, because the objects
// they mean may not be described yet when the settings are read; BakeLevel looks them up.
struct OcclusionSettings
{
    std::vector<BakeBox> cells;
    std::vector<std::string> occluders;  // game object names
    // Separates a missing "objects" key from an empty list: without the key every MeshRenderer of
    // the level's file is a static object, while "objects": [] bakes none.
    bool objectsGiven = false;
    std::vector<std::string> objects;    // renderer names
    int cellsPerTile = 64;
    // The value that lets the baker go as deep as it needs. JSON can't ask for it by number, since
    // ParseSettings accepts 0 and up; leaving the key out is how to get it.
    int cellTreeDepth = -1;
};

// When node is given it receives the type of the found member, which is needed to look further
// inside that member, as RendererBox does with the mesh bounds.
const SerializedValue* Member(const TypeTree& tree, const SerializedValue& value, const char* name,
                             const TypeTree** node = nullptr)
{
    return FindMember(tree, value, name, node);
}

const SerializedValue* Field(const BuilderObject& object, const char* name)
{
    return Member(object.typeTree, object.value, name);
}

// The type tree node that goes with Field's value. It stays null when the lookup doesn't set it,
// so callers test it before use.
const TypeTree* FieldNode(const BuilderObject& object, const char* name)
{
    const TypeTree* node = nullptr;
    Member(object.typeTree, object.value, name, &node);
    return node;
}

// Whole numbers are stored under another kind than reals, so both are accepted and widened to
// float.
float Number(const SerializedValue& v)
{
    return v.kind == SerializedValue::kReal ? float(v.real) : float(v.integer);
}

// A struct of float members (a vector or quaternion) by member count.
bool Floats(const TypeTree& node, const SerializedValue& value, float* out, std::size_t count)
{
    // Members are taken by position, not by name, so x, y, z must come first in that order. Extra
    // members are allowed, but too few in either the value or its type refuse the whole read
    // before out is touched.
    if (value.kind != SerializedValue::kStruct || value.items.size() < count || node.children.size() < count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = Number(value.items[i]);
    return true;
}

bool FieldFloats(const BuilderObject& object, const char* name, float* out, std::size_t count)
{
    const SerializedValue* value = Field(object, name);
    const TypeTree* node = FieldNode(object, name);
    return value && node && Floats(*node, *value, out, count);
}

// The object a reference field names inside the description, or "".
std::string ReferenceName(const SerializedValue* value)
{
    return ReferencedObjectName(value);
}

// How messages name an object: 'wall' in quotes if it has a name, else its class and path ID, such
// as "an object of class 23 (path ID 7)".
std::string Label(const BuilderObject& object)
{
    return object.name.empty() ? "an object of class " + std::to_string(object.classID) + " (path ID " +
                                     std::to_string(object.pathID) + ")"
                               : "'" + object.name + "'";
}

// Needs exactly three numbers. On failure out may already hold the first ones, so callers must
// drop it.
bool ParseVector(const json& value, float out[3])
{
    if (!value.is_array() || value.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i)
    {
        if (!value[i].is_number())
            return false;
        out[i] = value[i].get<float>();
    }
    return true;
}

bool ParseNames(const json& value, const char* key, std::vector<std::string>& out, std::string* error)
{
    if (!value.is_array())
    {
        *error = std::string("\"") + key + "\" is a list of \"@name\" references";
        return false;
    }
    for (const json& entry : value)
    {
        // The size test comes before the look at the first character, so an empty string is
        // refused without being indexed, and a lone "@" is refused because it names nothing.
        // "@wall" is kept as "wall".
        if (!entry.is_string() || entry.get<std::string>().size() < 2 || entry.get<std::string>()[0] != '@')
        {
            *error = std::string("\"") + key + "\" holds \"@name\" references, not " + entry.dump();
            return false;
        }
        out.push_back(entry.get<std::string>().substr(1));
    }
    return true;
}

bool ParseSettings(const json& occlusion, OcclusionSettings& settings, std::string* error)
{
    if (!occlusion.is_object())
    {
        *error = "\"occlusion\" is an object";
        return false;
    }
    // Unknown keys are an error, so a misspelt optional key such as "cellPerTile" is reported
    // instead of silently leaving the default in force.
    const std::string unknown =
        UnknownKeyMessage(occlusion, {"cells", "occluders", "objects", "cellsPerTile", "cellTreeDepth"}, "\"occlusion\"");
    if (!unknown.empty())
    {
        *error = unknown;
        return false;
    }
    if (!occlusion.contains("cells") || !occlusion["cells"].is_array() || occlusion["cells"].empty())
    {
        *error = "\"occlusion\" needs \"cells\": [{\"min\": [x, y, z], \"max\": [x, y, z]}, ...]";
        return false;
    }
    for (const json& cell : occlusion["cells"])
    {
        BakeBox box;
        // Exactly two keys that include both "min" and "max" means no others can be present. The
        // contains tests must stay ahead of the indexing, since operator[] on a const JSON object
        // requires the key to exist.
        if (!cell.is_object() || cell.size() != 2 || !cell.contains("min") || !cell.contains("max") ||
            !ParseVector(cell["min"], box.min) || !ParseVector(cell["max"], box.max))
        {
            *error = "a cell is {\"min\": [x, y, z], \"max\": [x, y, z]}, not " + cell.dump();
            return false;
        }
        settings.cells.push_back(box);
    }
    if (occlusion.contains("occluders") && !ParseNames(occlusion["occluders"], "occluders", settings.occluders, error))
        return false;
    if (occlusion.contains("objects"))
    {
        settings.objectsGiven = true;
        if (!ParseNames(occlusion["objects"], "objects", settings.objects, error))
            return false;
    }
    int64_t number = 0;
    if (occlusion.contains("cellsPerTile"))
    {
        if (!GetJsonInteger(occlusion["cellsPerTile"], 1, kMaxCellsPerTile, number))
        {
            *error = "\"cellsPerTile\" is 1 to " + std::to_string(kMaxCellsPerTile) + ", not " + occlusion["cellsPerTile"].dump();
            return false;
        }
        settings.cellsPerTile = int(number);
    }
    if (occlusion.contains("cellTreeDepth"))
    {
        // The top value is one less than the runtime's level limit, and 0 is a valid depth, unlike
        // for cellsPerTile, which starts at 1.
        if (!GetJsonInteger(occlusion["cellTreeDepth"], 0, occlusion::kMaxTreeLevels - 1, number))
        {
            *error = "\"cellTreeDepth\" is 0 to " + std::to_string(occlusion::kMaxTreeLevels - 1) + ", not " +
                     occlusion["cellTreeDepth"].dump();
            return false;
        }
        settings.cellTreeDepth = int(number);
    }
    return true;
}

BakeBox ToBakeBox(const AABB& box)
{
    const Vector3f lo = box.GetMin(), hi = box.GetMax();
    return {{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}};
}

// The objects of the level's file and the world boxes the player computes for them.
class LevelObjects
{
public:
    LevelObjects(DataBuilder& builder, const std::string& file) : m_Builder(builder)
    {
        // One pass sorts the file's objects by the name of their game object, which is the key all
        // later lookups use. The public lists keep the order of the file, and that order becomes
        // the order of the baked objects and gates.
        for (BuilderObject* object : builder.GetFileObjects(file))
        {
            const std::string owner = ReferenceName(Field(*object, "m_GameObject"));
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
                    m_Renderers[owner].push_back(object);
                    break;
                case kOcclusionPortalClass:
                    portals.push_back(object);
                    break;
                default:
                    break;
            }
        }
    }

    // Follows renderer, game object, MeshFilter and mesh by name, then moves the mesh's local
    // bounds to world space. The MeshFilter must be in the level's file, whereas the mesh is
    // looked up through the builder.
    bool RendererBox(const BuilderObject& renderer, BakeBox& out, std::string* error)
    {
        const std::string owner = ReferenceName(Field(renderer, "m_GameObject"));
        const BuilderObject* filter = Find(m_MeshFilters, owner);
        const BuilderObject* mesh = filter ? m_Builder.FindObject(ReferenceName(Field(*filter, "m_Mesh"))) : nullptr;
        if (mesh == nullptr)
        {
            *error = "renderer " + Label(renderer) + ": its game object '" + owner +
                     "' has no MeshFilter with a mesh of the description, so it has no bounds";
            return false;
        }
        const SerializedValue* bounds = Field(*mesh, "m_LocalAABB");
        const TypeTree* node = FieldNode(*mesh, "m_LocalAABB");
        const TypeTree *centreNode = nullptr, *extentNode = nullptr;
        // A mesh without bounds leaves centre and extent null, and the test below then stops
        // before it dereferences their type nodes.
        const SerializedValue* centre = bounds ? Member(*node, *bounds, "m_Center", &centreNode) : nullptr;
        const SerializedValue* extent = bounds ? Member(*node, *bounds, "m_Extent", &extentNode) : nullptr;
        float c[3], e[3];
        if (!centre || !extent || !Floats(*centreNode, *centre, c, 3) || !Floats(*extentNode, *extent, e, 3))
        {
            *error = "mesh " + Label(*mesh) + " of renderer " + Label(renderer) + " keeps no bounds";
            return false;
        }
        Matrix4x4f world;
        if (!WorldMatrix(owner, world, error))
            return false;
        // The stored extent is already half the size, so it goes in unscaled. The result is an
        // axis-aligned box again, so a rotated mesh is represented by a world box and not by its
        // turned shape.
        out = ToBakeBox(TransformAABBByMatrix(AABB(Vector3f(c[0], c[1], c[2]), Vector3f(e[0], e[1], e[2])), world));
        return true;
    }

    bool PortalBox(const BuilderObject& portal, BakeBox& out, std::string* error)
    {
        float centre[3], size[3];
        if (!FieldFloats(portal, "m_Center", centre, 3) || !FieldFloats(portal, "m_Size", size, 3))
        {
            *error = "portal " + Label(portal) + " keeps no box";
            return false;
        }
        Matrix4x4f world;
        if (!WorldMatrix(ReferenceName(Field(portal, "m_GameObject")), world, error))
            return false;
        // A portal stores its full size, but AABB takes half extents. With centre (0, 1, 0) and
        // size (2, 2, 1) the extent is (1, 1, 0.5), so the local box runs from (-1, 0, -0.5) to
        // (1, 2, 0.5).
        const AABB local(Vector3f(centre[0], centre[1], centre[2]), Vector3f(size[0], size[1], size[2]) * 0.5f);
        out = ToBakeBox(TransformAABBByMatrix(local, world));
        return true;
    }

    // Indexing the map adds an empty list for an unknown name, so the caller only has to test for
    // empty, and the method can't be const. The returned reference stays valid through later
    // calls, because std::map doesn't move its elements.
    const std::vector<BuilderObject*>& RenderersOf(const std::string& gameObject) { return m_Renderers[gameObject]; }

    std::vector<BuilderObject*> renderers;
    std::vector<BuilderObject*> portals;

private:
    static const BuilderObject* Find(const std::map<std::string, BuilderObject*>& map, const std::string& key)
    {
        auto found = map.find(key);
        return found == map.end() ? nullptr : found->second;
    }

    // Local to world of a game object: its transform's position, rotation and
    // scale under its parents'.
    bool WorldMatrix(const std::string& gameObject, Matrix4x4f& out, std::string* error)
    {
        const BuilderObject* transform = Find(m_Transforms, gameObject);
        if (transform == nullptr)
        {
            *error = "game object '" + gameObject + "' has no Transform in the level's file";
            return false;
        }
        // The parent chain is followed through the builder, not through m_Transforms, which only
        // supplies the starting transform.
        if (!DescribedWorldMatrix(m_Builder, transform, out))
        {
            *error = "the transforms above game object '" + gameObject + "' do not end or keep no pose";
            return false;
        }
        return true;
    }

    // Borrowed, like the object pointers in the maps and lists: the builder must outlive this
    // index, which BakeLevel keeps only for the length of one bake.
    DataBuilder& m_Builder;
    std::map<std::string, BuilderObject*> m_Transforms;
    std::map<std::string, BuilderObject*> m_MeshFilters;
    // A list per game object, since each of its renderers adds its own box when the game object is
    // an occluder.
    std::map<std::string, std::vector<BuilderObject*>> m_Renderers;
};

// Gives the "@name" form that reference fields take in descriptions. An empty result means failure
// with error set, so callers test the string itself.
std::string ReferenceOf(const BuilderObject& object, const char* what, std::string* error)
{
    if (object.name.empty())
        *error = std::string(what) + " " + Label(object) + " needs a \"name\": the scene settings list it by name";
    return object.name.empty() ? std::string() : "@" + object.name;
}

// Runs when the level's file is built: every object of it is described by then.
bool BakeLevel(DataBuilder& builder, const std::string& file, const std::string& settingsName,
               const OcclusionSettings& settings, std::string* error)
{
    // The finisher carries the name and not the pointer from AddObject, so the object is looked up
    // again; this is why AddDescribedOcclusion insists on a name.
    BuilderObject* scene = builder.FindObject(settingsName);
    LevelObjects level(builder, file);
    OcclusionBakeDescription bake;
    bake.cells = settings.cells;
    bake.cellsPerTile = settings.cellsPerTile;
    bake.cellTreeDepth = settings.cellTreeDepth;

    std::vector<const BuilderObject*> objects;
    if (settings.objectsGiven)
    {
        for (const std::string& name : settings.objects)
        {
            // The lookup covers the whole builder, so the class is checked too: a name that
            // belongs to, say, the game object instead of its renderer is refused.
            const BuilderObject* renderer = builder.FindObject(name);
            if (renderer == nullptr || renderer->classID != kMeshRendererClass)
            {
                *error = "occlusion object '" + name + "' is no MeshRenderer of the description";
                return false;
            }
            objects.push_back(renderer);
        }
    }
    else
    {
        objects.assign(level.renderers.begin(), level.renderers.end());
    }
    // references, bake.objects and bake.objectNames grow together, one entry per renderer. The
    // block refers to objects by index, so skipping or reordering entries in just one of them
    // would make it point at the wrong renderers.
    json references = json::array();
    for (const BuilderObject* renderer : objects)
    {
        BakeBox box;
        if (!level.RendererBox(*renderer, box, error))
            return false;
        bake.objects.push_back(box);
        bake.objectNames.push_back("static renderer " + Label(*renderer));
        const std::string reference = ReferenceOf(*renderer, "static renderer", error);
        if (reference.empty())
            return false;
        references.push_back(reference);
    }
    for (const std::string& gameObject : settings.occluders)
    {
        const std::vector<BuilderObject*>& renderers = level.RenderersOf(gameObject);
        // Empty both for a name that isn't in the level and for a game object without a
        // MeshRenderer, so one message covers the two.
        if (renderers.empty())
        {
            *error = "occluder '" + gameObject + "' is no game object with a MeshRenderer in the level's file";
            return false;
        }
        for (const BuilderObject* renderer : renderers)
        {
            BakeBox box;
            if (!level.RendererBox(*renderer, box, error))
                return false;
            bake.occluders.push_back(box);
        }
    }
    // Kept parallel to bake.gates. In the block, gates are numbered after the objects: with 3
    // renderers and 2 portals they have user indices 3 and 4, but sit at 0 and 1 in this array.
    json portals = json::array();
    for (const BuilderObject* portal : level.portals)
    {
        BakeBox box;
        if (!level.PortalBox(*portal, box, error))
            return false;
        bake.gates.push_back(box);
        const std::string reference = ReferenceOf(*portal, "portal", error);
        if (reference.empty())
            return false;
        portals.push_back(reference);
    }

    OcclusionBakeResult baked;
    if (!BakeOcclusion(bake, baked, error))
        return false;
    // Each inner pair begins with a string, so the list becomes a JSON object, and the block
    // becomes an array with one number per byte. The fields are set only here, after every step
    // has succeeded, so a refused bake leaves the settings without partial data.
    const json fields = {{"m_PVSData", baked.block}, {"m_PVSObjectsArray", references}, {"m_PVSPortalsArray", portals}};
    if (!builder.SetFields(*scene, fields))
    {
        *error = builder.GetErrorText();
        return false;
    }
    return true;
}

// The bytes of a SceneSettings' m_PVSData, as decoded by the dump.
bool StoredBlock(const TypeTree& tree, const SerializedValue& value, std::string& bytes)
{
    // False means the field is missing. An empty array still returns true with no bytes, which the
    // dump then shows as "occlusion data: none".
    const SerializedValue* field = Member(tree, value, "m_PVSData");
    if (field == nullptr)
        return false;
    // The field may be the array itself or a wrapper whose first item is the array. A wrapper
    // without items is used as it is, so items[0] is never read from an empty list.
    const SerializedValue& array = field->kind == SerializedValue::kArray || field->items.empty() ? *field : field->items[0];
    // Byte arrays can be decoded as one string or as one value per element; both end up as the
    // same raw bytes.
    if (array.usesBytes)
        bytes = array.bytes;
    else
        for (const SerializedValue& item : array.items)
            bytes.push_back(static_cast<char>(item.integer));
    return true;
}
} // namespace

BuilderObject* AddDescribedOcclusion(DataBuilder& builder, const std::string& file, const std::string& name,
                                     const json& occlusion, std::string* error)
{
    // Shared with the finisher below, which runs after this function has returned and keeps the
    // settings alive until then.
    auto settings = std::make_shared<OcclusionSettings>();
    // Parsing comes before AddObject, so malformed settings are refused without leaving an object
    // in the file.
    if (!ParseSettings(occlusion, *settings, error))
        return nullptr;
    if (name.empty())
    {
        *error = "the SceneSettings that carries \"occlusion\" needs a \"name\"";
        return nullptr;
    }
    BuilderObject* scene = builder.AddObject(file, name, "SceneSettings");
    if (scene == nullptr)
    {
        *error = builder.GetErrorText();
        return nullptr;
    }
    // file and name are captured by value because the caller's strings may be gone when the
    // finisher runs. Bad names and overlapping cells are therefore reported when the file is
    // built, not when the description is read.
    builder.AddFileFinisher(file, [file, name, settings](DataBuilder& b, std::string* failure) {
        return BakeLevel(b, file, name, *settings, failure);
    });
    return scene;
}

std::string DescribeVisibilityData(const void* bytes, std::size_t size)
{
    if (size == 0)
        return "occlusion data: none\n";
    // Null when the loader refuses the bytes, which is reported in the text apart from data that
    // loads but has a status other than usable.
    VisibilityData* data = LoadVisibilityDataFromMemory(bytes, size, nullptr);
    const VisibilityDataStatus status = GetVisibilityDataStatus(data);
    std::string text = "occlusion data: " + std::to_string(size) + " bytes, status " + std::to_string(int(status)) +
                       (data == nullptr ? " (refused by the loader)" : status == kVisibilityDataUsable ? " (usable)" : " (not usable)") + "\n";
    if (data && status == kVisibilityDataUsable)
    {
        using namespace occlusion;
        int tiles = 0, cells = 0, portals = 0;
        const int nodes = TileTreeNodeCount(*data);
        const std::uint32_t* table = Section<std::uint32_t>(*data, data->tileTable);
        for (int node = 0; table && node < nodes; ++node)
        {
            // A zero entry marks a tile-tree node without a tile block; other entries are offsets
            // from the start of the data. A tree of 3 nodes with one split thus counts 2 tiles.
            if (table[node] == 0)
                continue;
            const TileBlock& tile = *At<TileBlock>(data, table[node]);
            ++tiles;
            cells += TileCellCount(tile);
            const CellRecord* records = TileSection<CellRecord>(tile, tile.cellRecords);
            // Portals are summed per cell, so an opening stored as one portal each way between two
            // cells adds 2 to the total.
            for (int c = 0; records && c < TileCellCount(tile); ++c)
                portals += int(records[c].portalCount);
        }
        text += "  tiles " + std::to_string(tiles) + " (of " + std::to_string(nodes) + " tile-tree nodes), cells " +
                std::to_string(cells) + ", portals " + std::to_string(portals) + ", clusters " +
                std::to_string(GetClusterCount(data)) + ", objects " + std::to_string(GetStaticObjectCount(data)) +
                ", gates " + std::to_string(GetGateCount(data)) + "\n";
    }
    // The tile and cell pointers above point into data, so it is released only after the text has
    // been put together.
    ReleaseVisibilityData(data, nullptr);
    return text;
}

void InstallOcclusionDescriptions()
{
    // The level's SceneSettings loads its baked bytes through the runtime, as the player's does.
    CreateOcclusionModule();
    // Starts from the hooks already installed and replaces two of them. A later SetDataFolderHooks
    // call with a fresh set would drop both, so this has to come after such a call.
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeOcclusion = [](DataBuilder& builder, const std::string& file, const std::string& name, int classID,
                                 const json& occlusion, std::string* error) -> BuilderObject* {
        if (classID != kSceneSettingsClass)
        {
            *error = "\"occlusion\" belongs to a SceneSettings (class 29)";
            return nullptr;
        }
        return AddDescribedOcclusion(builder, file, name, occlusion, error);
    };
    hooks.describeDumpedObject = [](int classID, const TypeTree& tree, const SerializedValue& value) {
        std::string bytes;
        // The class is tested first, so StoredBlock only looks into SceneSettings. Other objects
        // return an empty string and add no text.
        if (classID != kSceneSettingsClass || !StoredBlock(tree, value, bytes))
            return std::string();
        return DescribeVisibilityData(bytes.data(), bytes.size());
    };
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
