/*
 * Turns a level file's described objects into triangle meshes for a navigation bake. The parsed
 * settings say which game objects take part and with which area. An index over the file links
 * components to their game objects, and the renderers, skinned renderers and terrains found there
 * are then added in that order. Meshes and terrain data are read back into temporary engine
 * objects, and their geometry is copied out before those objects are destroyed. The adding steps
 * share one running vertex count and stop at the first failure with the reason in the error
 * string, so the output may then be partly filled.
 */
#include "Tools/DataBuilder/Navigation/Description/LevelGeometry.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Skinning/BlendShapes.h"
#include "Runtime/Meshes/Skinning/SkinMeshInfo.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

using nlohmann::json;

namespace databuilder
{
namespace
{
// These are compared with the class ID of a described object. LevelIndex sorts the components by
// them, and ReadTreeShape uses the first to make sure that a prefab name leads to a game object
// and not to some component.
constexpr int kGameObjectClass = 1;
constexpr int kTransformClass = 4;
constexpr int kMeshRendererClass = 23;
constexpr int kMeshFilterClass = 33;
constexpr int kAnimatorClass = 95;
constexpr int kCapsuleColliderClass = 136;
constexpr int kSkinnedMeshRendererClass = 137;
constexpr int kMonoBehaviourClass = 114;
// A terrain is stored as a MonoBehaviour, so its class ID does not tell it from other scripts. The
// object its "m_Script" refers to does, and it is compared with this name.
constexpr const char* kTerrainScript = "builtin:Terrain";
// Enough for a level of several large terrains; a bake of more would take
// the builder's memory long before Recast finished.
constexpr size_t kMaxLevelVertices = size_t(1) << 23;

// Writes the message without testing the pointer, so error must not be null here or in the
// functions that pass it on. Returning false lets a caller report and leave in a single statement.
bool LevelFail(std::string* error, const std::string& message)
{
    *error = message;
    return false;
}

// A missing member reads as 0. The callers rely on that: a component without "m_Enabled" counts as
// disabled, and a renderer without "m_Quality" falls through to four bones per vertex.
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

// The elements of an array member (a "vector" or a bare array), with their node; null when it is none.
const SerializedValue* ArrayMember(const TypeTree& tree, const SerializedValue& value, const char* name,
                                   const TypeTree** element)
{
    // An array can be described in two ways. When the member's own node is the array, its items
    // are the elements. Otherwise the node wraps the array, and the elements sit one level deeper,
    // in the wrapper's first item. A wrapper without items gives null although the element node
    // has been set, so callers must test the result and not the element.
    const TypeTree* node = nullptr;
    const SerializedValue* member = FindMember(tree, value, name, &node);
    if (member == nullptr || node == nullptr)
        return nullptr;
    const TypeTree* array = IsArrayNode(*node) ? node : GetContainedArray(*node);
    if (array == nullptr)
        return nullptr;
    const SerializedValue* items = array == node ? member : (member->items.empty() ? nullptr : &member->items[0]);
    *element = GetArrayElement(*array);
    return *element ? items : nullptr;
}

// An object's stored bytes in this machine's order, as its class code reads them.
bool StoredBytes(DataBuilder& builder, const BuilderObject& object, dynamic_array<UInt8>& out)
{
    if (object.usesBytes)
    {
        // Stored bytes are handed on as they are, without turning their byte order, so an object
        // of a big-endian file is refused here. The caller then reports it as unreadable. Objects
        // kept as values do not have this limit, since they are encoded afresh below.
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
    ReadBack() : object(static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault))) {}
    ~ReadBack()
    {
        if (object)
            DestroyOneObject(object);
    }
    // The destructor destroys the engine object, so a copy would destroy the same object a second
    // time.
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;
    bool Read(DataBuilder& builder, const BuilderObject& described)
    {
        dynamic_array<UInt8> bytes(kMemTempAlloc);
        // Three things stop the read: the engine object could not be created, the described object
        // is of another class, or its bytes are not available. The class test matters because T's
        // reading code would otherwise take another class's bytes for its own layout.
        if (object == nullptr || described.classID != T::GetClassIDStatic() || !StoredBytes(builder, described, bytes))
            return false;
        ReadObjectFromVector(object, bytes, kNoTransferInstructionFlags);
        return true;
    }
    // Owned by this holder. References and pointers taken from the object, such as bind poses,
    // blend shape data or the skin cache, are good only while the holder is in scope.
    T* object;
};

// The level file's objects by the game object they belong to.
class LevelIndex
{
public:
    // One pass over the file's objects fills the maps, which are keyed by game object name and not
    // by component name. If a game object has two components of a mapped class, the later one
    // replaces the earlier, except for capsules. The public lists keep the order in which the
    // builder returns the objects, and the bake output follows it.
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
                    m_MeshRenderers[owner] = object;
                    break;
                case kSkinnedMeshRendererClass:
                    skinnedRenderers.push_back(object);
                    break;
                case kAnimatorClass:
                    m_Animators[owner] = object;
                    break;
                case kCapsuleColliderClass:
                    // Unlike the assignments above, emplace leaves an existing entry alone, so a
                    // second capsule on the same game object is ignored.
                    m_Capsules.emplace(owner, object);  // the first, as the terrain collider takes it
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
    const BuilderObject* MeshRendererOf(const std::string& gameObject) const { return Find(m_MeshRenderers, gameObject); }
    const BuilderObject* CapsuleColliderOf(const std::string& gameObject) const { return Find(m_Capsules, gameObject); }

    // The game object and every parent are active (a parent outside the file counts as active).
    bool ActiveInHierarchy(const std::string& gameObject) const
    {
        // The walk starts at the game object itself. If that is not in this file the answer is
        // false (depth 0), but a missing parent further up ends the walk with true. For a chain
        // Wheel, Car, Garage where Garage has "m_IsActive" 0, the third step returns false for
        // Wheel although its own flag is set.
        std::string current = gameObject;
        for (int depth = 0; !current.empty() && depth < kMaxDepth; ++depth)
        {
            const BuilderObject* object = Find(m_GameObjects, current);
            if (object == nullptr)
                return depth > 0;
            if (ValueNumber(Member(*object, "m_IsActive")) == 0.0)
                return false;
            current = ParentOf(current);
        }
        return true;
    }

    // The game object or one of its parents has an Animator, whose skeleton a skinned renderer without bones takes.
    bool HasAnimatorInParents(const std::string& gameObject) const
    {
        // The animators come from this file's index, and whether one is enabled is not looked at.
        // The game object's own Animator counts too, because the test runs before the first step
        // up.
        std::string current = gameObject;
        for (int depth = 0; !current.empty() && depth < kMaxDepth; ++depth, current = ParentOf(current))
            if (m_Animators.count(current) != 0)
                return true;
        return false;
    }

    std::vector<BuilderObject*> renderers;
    std::vector<BuilderObject*> skinnedRenderers;
    std::vector<BuilderObject*> terrains;

private:
    // Bounds the walks up the parents, so "m_Father" references that form a ring still come to an
    // end.
    static constexpr int kMaxDepth = 256;

    std::string ParentOf(const std::string& gameObject) const
    {
        // Going up takes three references: from the game object to its Transform, from there to
        // the father Transform, and from that to its game object. The first is looked up in this
        // file and the father in the whole builder, so the returned name can belong to another
        // file. An empty name means there is no parent and ends the walks above.
        const BuilderObject* transform = Find(m_Transforms, gameObject);
        const std::string father = transform ? Reference(*transform, "m_Father") : std::string();
        const BuilderObject* parent = father.empty() ? nullptr : m_Builder.FindObject(father);
        return parent ? Reference(*parent, "m_GameObject") : std::string();
    }

    static const BuilderObject* Find(const std::map<std::string, BuilderObject*>& map, const std::string& key)
    {
        auto found = map.find(key);
        return found == map.end() ? nullptr : found->second;
    }

    DataBuilder& m_Builder;
    std::map<std::string, BuilderObject*> m_GameObjects;
    std::map<std::string, BuilderObject*> m_Transforms;
    std::map<std::string, BuilderObject*> m_MeshFilters;
    std::map<std::string, BuilderObject*> m_MeshRenderers;
    std::map<std::string, BuilderObject*> m_Animators;
    std::map<std::string, BuilderObject*> m_Capsules;
};

// A script component's field names a described object: stored, or still waiting for its script class.
std::string ScriptFieldReference(const BuilderObject& behaviour, const char* name)
{
    // A stored member wins, even when it refers to nothing. The pending JSON text is looked at
    // only when the member does not exist yet.
    if (const SerializedValue* value = Member(behaviour, name))
        return ReferencedObjectName(value);
    if (behaviour.pendingScriptFields.empty())
        return std::string();
    // Parsing without exceptions turns broken text into a value that is no object, which then
    // counts as no reference. Of the valid fields, "@groundData" gives "groundData", while a lone
    // "@" or a string without the sign gives an empty name.
    const json fields = json::parse(behaviour.pendingScriptFields, nullptr, false);
    if (!fields.is_object() || !fields.contains(name) || !fields[name].is_string())
        return std::string();
    const std::string reference = fields[name].get<std::string>();
    return reference.size() > 1 && reference[0] == '@' ? reference.substr(1) : std::string();
}

// The count runs over the whole level and not per mesh. With terrains of 1025 x 1025 samples,
// which are 1,050,625 vertices each, seven fit under the limit of 8,388,608 and the eighth fails.
bool CountVertices(size_t& vertexCount, size_t more, std::string* error)
{
    vertexCount += more;
    if (vertexCount > kMaxLevelVertices)
        return LevelFail(error, "the level's geometry has more than " + std::to_string(kMaxLevelVertices) + " vertices");
    return true;
}

// A described mesh read back with its class code, its vertices and triangles
// into baked (in the mesh's own space); false with the reason when it cannot be read.
bool ReadMeshGeometry(DataBuilder& builder, const std::string& meshName, const std::string& user, ReadBack<Mesh>& mesh,
                      NavMeshBakeMesh& baked, std::string* error)
{
    // The caller owns the read-back mesh because a skinned renderer goes on to use its bind poses,
    // weights and blend shapes after this returns. The vertices and triangles themselves are
    // copies.
    const BuilderObject* described = builder.FindObject(meshName);
    if (described == nullptr || !mesh.Read(builder, *described))
        return LevelFail(error, "the mesh '" + meshName + "' of " + user + " cannot be read for the bake");
    baked.vertices.resize(mesh.object->GetVertexCount());
    if (!baked.vertices.empty())
        mesh.object->GetVertices(baked.vertices.data());
    std::vector<uint32_t> triangles;
    mesh.object->GetTriangles(triangles);
    baked.triangles.clear();
    baked.triangles.reserve(triangles.size());
    for (uint32_t index : triangles)
    {
        // Checked here once, so that the triangles handed on stay within the vertex array. A bad
        // index fails the bake with the mesh's name instead of dropping the triangle and leaving a
        // hole nobody is told about.
        if (index >= baked.vertices.size())
            return LevelFail(error, "the mesh '" + meshName + "' names a vertex it does not have");
        baked.triangles.push_back(int(index));
    }
    return true;
}

bool AddRenderer(DataBuilder& builder, const LevelIndex& level, const BuilderObject& renderer, int area,
                 LevelGeometry& out, size_t& vertexCount, std::string* error)
{
    // Two outcomes are kept apart here. A renderer without a filter, without a mesh the builder
    // knows, or with an empty mesh is skipped and returns true. A mesh that exists but cannot be
    // read, or a missing pose, returns false and stops the gathering.
    const std::string owner = Reference(renderer, "m_GameObject");
    const BuilderObject* filter = level.MeshFilterOf(owner);
    const std::string meshName = filter ? Reference(*filter, "m_Mesh") : std::string();
    if (meshName.empty() || builder.FindObject(meshName) == nullptr)
        return true;  // nothing to draw, nothing to walk on
    ReadBack<Mesh> mesh;
    NavMeshBakeMesh baked;
    baked.area = area;
    if (!ReadMeshGeometry(builder, meshName, "game object '" + owner + "'", mesh, baked, error))
        return false;
    if (baked.vertices.empty() || baked.triangles.empty())
        return true;
    // The vertices stay in the mesh's own space, and the world matrix travels beside them in the
    // transform.
    if (!DescribedWorldMatrix(builder, level.TransformOf(owner), baked.transform))
        return LevelFail(error, "game object '" + owner + "' has no Transform with a pose in the level's file");
    if (!CountVertices(vertexCount, baked.vertices.size(), error))
        return false;
    out.meshes.push_back(std::move(baked));
    // Sources runs in step with meshes: entry i names where mesh i came from. Whoever adds to one
    // list must add to the other.
    out.sources.push_back(owner);
    return true;
}

// The skin a skinned renderer is drawn with when the level loads: the bones'
// own transforms of the level (the pose the level was saved in, which is what
// a statue keeps), or, for bones that live only in an animator's skeleton, the
// mesh as modelled where the renderer stands (that pose is the animation's,
// known once it plays; without an animator nothing is drawn). Blend shapes
// apply at their stored weights.
bool AddSkinnedRenderer(DataBuilder& builder, const LevelIndex& level, const BuilderObject& renderer, int area,
                        LevelGeometry& out, size_t& vertexCount, std::string* error)
{
    const std::string owner = Reference(renderer, "m_GameObject");
    const std::string meshName = Reference(renderer, "m_Mesh");
    if (meshName.empty() || builder.FindObject(meshName) == nullptr)
        return true;
    ReadBack<Mesh> mesh;
    NavMeshBakeMesh baked;
    baked.area = area;
    const std::string user = "the skinned mesh renderer of game object '" + owner + "'";
    if (!ReadMeshGeometry(builder, meshName, user, mesh, baked, error))
        return false;
    if (baked.vertices.empty() || baked.triangles.empty())
        return true;
    Mesh& source = *mesh.object;
    // A skin needs both bind poses and per-vertex weights. With one of them missing the mesh
    // counts as unskinned, and then it must have blend shapes to be accepted.
    const int bindPoses = int(source.GetBindposes().size());
    const bool hasSkin = bindPoses > 0 && !source.GetSkin().empty();
    const int channels = source.GetBlendShapeChannelCount();
    if (!hasSkin && channels == 0)
        return LevelFail(error, user + " draws the mesh '" + meshName +
                                    "', which has neither bone weights nor blend shapes (the player does not draw it)");
    // One pose matrix is made per bind pose further down, so a weight that names a higher bone
    // index would have no matrix. The next test likewise makes sure there is one set of weights
    // for each vertex before the skinning job gets both arrays.
    if (hasSkin && !source.SkinNamesOnlyBonesBelow(bindPoses))
        return LevelFail(error, "the mesh '" + meshName + "' of " + user + " weights bones past its " +
                                    std::to_string(bindPoses) + " bind poses");
    if (hasSkin && source.GetSkin().size() != baked.vertices.size())
        return LevelFail(error, "the mesh '" + meshName + "' of " + user + " has bone weights for " +
                                    std::to_string(source.GetSkin().size()) + " of its " +
                                    std::to_string(baked.vertices.size()) + " vertices");
    std::string damage;
    if (channels > 0 && !AreBlendShapesWithinMesh(source.GetBlendShapeData(), uint32_t(baked.vertices.size()), &damage))
        return LevelFail(error, "the blend shapes of the mesh '" + meshName + "' cannot be applied: " + damage);

    // The active weights, as the renderer counts them: up to the last one that moves anything.
    const TypeTree* element = nullptr;
    std::vector<float> weights;
    if (const SerializedValue* stored = ArrayMember(renderer.typeTree, renderer.value, "m_BlendShapeWeights", &element))
        for (size_t i = 0; i < stored->items.size() && int(i) < channels; ++i)
            weights.push_back(float(ValueNumber(&stored->items[i])));
    // Only trailing weights go, because a weight's position is its channel number. From 40, 0, 25,
    // 0 the first three stay, the zero in the middle included. The negated comparison also removes
    // a trailing weight that is not a number, which a plain "less or equal" test would keep.
    while (!weights.empty() && !(weights.back() > kBlendShapeEpsilon))
        weights.pop_back();

    std::vector<std::string> bones;
    if (const SerializedValue* stored = ArrayMember(renderer.typeTree, renderer.value, "m_Bones", &element))
        for (const SerializedValue& bone : stored->items)
            bones.push_back(ReferencedObjectName(&bone));
    // This decides between the two ways to pose the mesh. With a skin and a bone list the vertices
    // are skinned into world space. With blend shapes alone, or a skin whose bones come from an
    // animator, the mesh keeps its modelled shape plus blend shapes and is placed by a transform.
    const bool useBones = hasSkin && !bones.empty();
    if (hasSkin && bones.empty() && !level.HasAnimatorInParents(owner))
        return true;  // no skeleton to take its bones from: the player does not draw it
    // Fewer bones than bind poses would leave poses without a bone. Surplus bones are accepted and
    // ignored, since the loop below runs to the number of bind poses.
    if (useBones && int(bones.size()) < bindPoses)
        return LevelFail(error, user + " skins the mesh '" + meshName + "' with " + std::to_string(bones.size()) +
                                    " bones, but it has " + std::to_string(bindPoses) + " bind poses");

    SkinMeshInfo info;
    info.vertexCount = int(baked.vertices.size());
    info.boneCount = useBones ? bindPoses : 0;
    info.blendshapeCount = int(weights.size());
    // The counts have to be set before this call, and the pose and weight arrays are written after
    // it, so the order of these steps matters.
    info.Allocate();
    if (useBones)
    {
        // The skin's world pose: each bone's world matrix times its bind pose (no root: world space).
        for (int i = 0; i < bindPoses; ++i)
        {
            Matrix4x4f world;
            // A bone slot that refers to nothing keeps the identity, so its pose is the bind pose
            // alone. A slot with a name must lead to a Transform with a pose, or the bake fails.
            world.SetIdentity();
            const std::string& bone = bones[size_t(i)];
            if (!bone.empty() && !DescribedWorldMatrix(builder, builder.FindObject(bone), world))
                return LevelFail(error, "bone '" + bone + "' of " + user + " is no Transform with a pose");
            // Read from right to left: the bind pose takes a vertex from mesh space into the
            // bone's space, and the bone's matrix takes it on into the world.
            info.cachedPose[i] = world * source.GetBindposes()[size_t(i)];
        }
        const int quality = int(ValueNumber(Member(renderer, "m_Quality")));
        // The stored values 1 and 2 are bone counts and used directly. Any other value, 0
        // included, gives four bones per vertex. The skin cache must be asked for the same count
        // that the job is told.
        info.bonesPerVertex = quality == 1 || quality == 2 ? quality : 4;
        info.compactSkin = source.GetSkinCache(info.bonesPerVertex);
        // The skinned vertices are already in world space, so a transform here would place them a
        // second time.
        baked.transform.SetIdentity();
    }
    else
    {
        // Blend shapes alone, or bones the level does not hold: the mesh where its root draws it.
        const std::string rootBone = Reference(renderer, "m_RootBone");
        // A root bone that is not named, or whose name the builder does not know, falls back to
        // the Transform of the renderer's own game object.
        const BuilderObject* root = rootBone.empty() ? nullptr : builder.FindObject(rootBone);
        if (!DescribedWorldMatrix(builder, root ? root : level.TransformOf(owner), baked.transform))
            return LevelFail(error, "game object '" + owner + "' has no Transform with a pose in the level's file");
    }
    std::copy(weights.begin(), weights.end(), info.blendshapeWeights);
    info.blendshapes = weights.empty() ? nullptr : &source.GetBlendShapeData();
    // The job reads the modelled vertices and writes to a separate array of the same length. The
    // swap comes after it, and since the vertex order does not change, the triangles read earlier
    // still fit.
    std::vector<Vector3f> posed(baked.vertices.size());
    info.inVertices = baked.vertices.data();
    info.outVertices = posed.data();
    info.inStride = info.outStride = int(sizeof(Vector3f));
    SkinMeshJob(&info);
    baked.vertices.swap(posed);
    if (!CountVertices(vertexCount, baked.vertices.size(), error))
        return false;
    out.meshes.push_back(std::move(baked));
    out.sources.push_back(owner);
    return true;
}

// Each tree prototype's prefab by index, as the terrain data's description names it.
std::vector<std::string> TreePrefabs(const BuilderObject& terrainData)
{
    std::vector<std::string> prefabs;
    const TypeTree* detailNode = nullptr;
    const SerializedValue* details = FindMember(terrainData.typeTree, terrainData.value, "m_DetailDatabase", &detailNode);
    const TypeTree* element = nullptr;
    const SerializedValue* prototypes =
        details && detailNode ? ArrayMember(*detailNode, *details, "m_TreePrototypes", &element) : nullptr;
    // A prototype without a prefab still gets an entry, an empty one, so that the position in this
    // list stays the prototype index the trees use. The list is empty when the description does
    // not hold the prototypes as values, which AddTrees notices by comparing the counts.
    if (prototypes)
        for (const SerializedValue& prototype : prototypes->items)
            prefabs.push_back(ReferencedObjectName(FindMember(*element, prototype, "prefab")));
    return prefabs;
}

// What a tree prototype bakes as. A prefab with a capsule collider bakes as
// that capsule, the one the terrain collider stands at each tree: it is what
// stops a character, and a crown hanging lower than an agent is tall would
// otherwise close the ground beneath it that characters walk on. Any other
// prefab bakes as its mesh, which the tree renderer draws (a prefab the
// renderer cannot draw is a fault of the level, not an empty spot).
struct TreeShape
{
    // Tells which half of the struct is in use: the three capsule values below, or the mesh. Both
    // are in the prefab's local space and unscaled, because one shape serves all trees of its
    // prototype.
    bool capsule = false;
    float radius = 0.0f;
    float height = 0.0f;
    Vector3f center = Vector3f(0, 0, 0);
    NavMeshBakeMesh mesh;
};

Vector3f VectorMember(const BuilderObject& object, const char* name)
{
    // A missing member, or one with fewer than three components, gives the zero vector, so a
    // capsule without a stored centre sits at the tree's position.
    const SerializedValue* value = Member(object, name);
    if (value == nullptr || value->items.size() < 3)
        return Vector3f(0, 0, 0);
    return Vector3f(float(ValueNumber(&value->items[0])), float(ValueNumber(&value->items[1])),
                    float(ValueNumber(&value->items[2])));
}

bool ReadTreeShape(DataBuilder& builder, const std::string& dataName, size_t index, const std::string& prefab,
                   TreeShape& shape, std::string* error)
{
    const std::string which = "tree prototype " + std::to_string(index) + " of the terrain data '" + dataName + "'";
    const BuilderObject* gameObject = prefab.empty() ? nullptr : builder.FindObject(prefab);
    if (gameObject == nullptr || gameObject->classID != kGameObjectClass)
        return LevelFail(error, which + (prefab.empty() ? std::string(" names no prefab")
                                                        : " names '" + prefab + "', which is no game object"));
    // The prefab may live in another file than the terrain or the level, so its components are
    // looked up in an index of its own file. Building that index walks the whole file, which is
    // one reason AddTrees keeps the shape it gets.
    const LevelIndex prefabFile(builder, gameObject->file);
    if (const BuilderObject* capsule = prefabFile.CapsuleColliderOf(prefab))
    {
        shape.capsule = true;
        shape.radius = float(ValueNumber(Member(*capsule, "m_Radius")));
        shape.height = float(ValueNumber(Member(*capsule, "m_Height")));
        shape.center = VectorMember(*capsule, "m_Center");
        // The numbers come straight from the description. One that is not finite would spread into
        // the vertices of every tree of this prototype, so it is refused here with the prefab's
        // name.
        if (!std::isfinite(shape.radius) || !std::isfinite(shape.height) || !std::isfinite(shape.center.x) ||
            !std::isfinite(shape.center.y) || !std::isfinite(shape.center.z))
            return LevelFail(error, which + ": the capsule collider of its prefab '" + prefab + "' is not a number");
        return true;
    }
    const BuilderObject* filter = prefabFile.MeshFilterOf(prefab);
    const std::string meshName = filter ? Reference(*filter, "m_Mesh") : std::string();
    if (meshName.empty() || builder.FindObject(meshName) == nullptr || prefabFile.MeshRendererOf(prefab) == nullptr)
        return LevelFail(error, which + ": its prefab '" + prefab +
                                    "' has neither a capsule collider nor a mesh renderer with a mesh to draw its trees");
    // The engine mesh goes away on return, but the shape holds copies of its vertices and
    // triangles.
    ReadBack<Mesh> mesh;
    return ReadMeshGeometry(builder, meshName, "the tree prefab '" + prefab + "'", mesh, shape.mesh, error);
}

// An upright capsule as a closed prism around it, its sides touching the circle.
NavMeshBakeMesh CapsulePrism(float radius, float bottom, float top)
{
    constexpr int kSides = 16;
    // The corners lie further out than the radius so that the middle of each flat side touches the
    // circle. With 16 sides the factor is 1 / cos(11.25 degrees), about 1.0196, so a radius of 0.5
    // puts the corners at about 0.5098.
    const float corner = radius / std::cos(3.14159265f / kSides);
    NavMeshBakeMesh prism;
    for (int i = 0; i < kSides; ++i)
    {
        const float angle = 2.0f * 3.14159265f * float(i) / kSides;
        // Vertices come in pairs, the lower at index 2i and the upper at 2i + 1, which is what the
        // index arithmetic below builds on.
        prism.vertices.push_back(Vector3f(corner * std::cos(angle), bottom, corner * std::sin(angle)));
        prism.vertices.push_back(Vector3f(corner * std::cos(angle), top, corner * std::sin(angle)));
    }
    for (int i = 0; i < kSides; ++i)
    {
        // The remainder closes the ring: for side 15, a is 30 and b is 0 again. The two side
        // triangles are ordered so that the cross product of their first two edges points outward,
        // matching the upward cells of a terrain.
        const int a = 2 * i, b = 2 * ((i + 1) % kSides);
        prism.triangles.insert(prism.triangles.end(), {a, a + 1, b + 1, a, b + 1, b});
        if (i >= 2)
        {
            prism.triangles.insert(prism.triangles.end(), {0, b, a});          // the bottom
            prism.triangles.insert(prism.triangles.end(), {1, a + 1, b + 1});  // the top
        }
    }
    return prism;
}

// Trees stand where the tree renderer draws them: at their place on the
// terrain, scaled by their width and height and never turned (a tree stores
// no rotation); capsules are sized as the terrain collider sizes them.
// Nothing walks on a tree: each only blocks.
bool AddTrees(DataBuilder& builder, const BuilderObject& described, const TerrainData& data, const std::string& dataName,
              const std::string& owner, const Vector3f& terrainPosition, LevelGeometry& out, size_t& vertexCount,
              std::string* error)
{
    const std::vector<TreeInstance>& trees = data.GetTreeDatabase().GetInstances();
    if (trees.empty())
        return true;
    const std::vector<std::string> prefabs = TreePrefabs(described);
    // Two sources are joined here: the tree instances come from the object read back, the prefab
    // names from the description. If their prototype counts differ, an index from one cannot be
    // used in the other.
    if (prefabs.size() != data.GetTreeDatabase().GetTreePrototypes().size())
        return LevelFail(error, "the tree prototypes of the terrain data '" + dataName +
                                    "' are stored as given, without the names of their prefabs, so its trees cannot bake");
    // Tree positions are fractions of this size. On a terrain 200 wide that stands at x = 100, a
    // tree with position.x 0.25 lands at 100 + 0.25 * 200 = 150, and one with 1.5 is held at the
    // edge, 300.
    const Vector3f size = data.GetHeightmap().GetSize();
    // Filled when the first tree of a prototype comes up. A prefab is thus read once however many
    // trees use it, and a prototype that no tree uses cannot fail the bake.
    std::vector<std::unique_ptr<TreeShape>> shapes(prefabs.size());
    for (size_t k = 0; k < trees.size(); ++k)
    {
        const TreeInstance& tree = trees[k];
        const std::string which = "tree " + std::to_string(k) + " of the terrain data '" + dataName + "'";
        if (tree.index < 0 || size_t(tree.index) >= prefabs.size())
            return LevelFail(error, which + " names tree prototype " + std::to_string(tree.index) + ", but it has " +
                                        std::to_string(prefabs.size()));
        if (!std::isfinite(tree.position.x) || !std::isfinite(tree.position.y) || !std::isfinite(tree.position.z) ||
            !std::isfinite(tree.widthScale) || !std::isfinite(tree.heightScale))
            return LevelFail(error, which + " has a position or scale that is not a number");
        std::unique_ptr<TreeShape>& shape = shapes[size_t(tree.index)];
        if (shape == nullptr)
        {
            shape = std::make_unique<TreeShape>();
            if (!ReadTreeShape(builder, dataName, size_t(tree.index), prefabs[size_t(tree.index)], *shape, error))
                return false;
        }
        // The player keeps a tree inside its terrain.
        const Vector3f place = terrainPosition + Vector3f(Clamp01(tree.position.x) * size.x,
                                                          Clamp01(tree.position.y) * size.y,
                                                          Clamp01(tree.position.z) * size.z);
        NavMeshBakeMesh baked;
        if (shape->capsule)
        {
            constexpr float kSmallest = 0.00001f;
            const float ws = tree.widthScale, hs = tree.heightScale;
            const float extent = std::max(std::fabs(shape->height * hs), kSmallest);
            const float radius = std::max(shape->radius * std::fabs(ws), kSmallest);
            // The height includes the round ends. Radius 0.5 and height 4 with scales 2 and 1.5
            // give extent 6, radius 1 and half = (6 - 2) / 2 + 1 = 3, so the prism reaches from -3
            // to 3. If the height is less than twice the radius, the straight part shrinks to
            // almost nothing and half stays about one radius.
            const float half = std::max(extent - 2.0f * radius, kSmallest) / 2.0f + radius;
            baked = CapsulePrism(radius, -half, half);
            // The scales are already in the prism's vertices, so the transform only moves it. The
            // centre offset is scaled with the signed values, whereas the sizes above use their
            // absolute ones.
            baked.transform.SetTranslate(place + Vector3f(shape->center.x * ws, shape->center.y * hs, shape->center.z * ws));
        }
        else
        {
            if (shape->mesh.triangles.empty())
                continue;
            // Copied for each tree, and counted for each tree as well: a prefab of 500 vertices
            // planted 1,000 times takes 500,000 of the level's vertex limit.
            baked.vertices = shape->mesh.vertices;
            baked.triangles = shape->mesh.triangles;
            baked.transform.SetTRS(place, Quaternionf::identity(), Vector3f(tree.widthScale, tree.heightScale, tree.widthScale));
        }
        if (!CountVertices(vertexCount, baked.vertices.size(), error))
            return false;
        // Set for both kinds of shape, whatever area the terrain itself was given.
        baked.area = kNotWalkableArea;
        out.meshes.push_back(std::move(baked));
        out.sources.push_back(owner + " tree " + std::to_string(k));
    }
    return true;
}

// A terrain's heightmap as a grid of triangles, cell by cell, facing up.
bool AddTerrain(DataBuilder& builder, const LevelIndex& level, const BuilderObject& terrain, int area, bool withTrees,
                LevelGeometry& out, size_t& vertexCount, std::string* error)
{
    const std::string owner = Reference(terrain, "m_GameObject");
    const std::string dataName = ScriptFieldReference(terrain, "m_TerrainData");
    const BuilderObject* described = dataName.empty() ? nullptr : builder.FindObject(dataName);
    if (described == nullptr)
        return LevelFail(error, "the terrain of game object '" + owner + "' names no TerrainData of the description");
    ReadBack<TerrainData> data;
    if (!data.Read(builder, *described))
        return LevelFail(error, "the terrain data '" + dataName + "' cannot be read for the bake");
    const Heightmap& heights = data.object->GetHeightmap();
    const int width = heights.GetWidth(), length = heights.GetHeight();
    // It takes two samples in each direction to make a cell. A smaller heightmap adds nothing, and
    // its trees are passed over with it.
    if (width < 2 || length < 2)
        return true;
    // Counted before the vertex array is reserved, so a level over the limit fails before that
    // memory is asked for.
    if (!CountVertices(vertexCount, size_t(width) * size_t(length), error))
        return false;
    Matrix4x4f world;
    if (!DescribedWorldMatrix(builder, level.TransformOf(owner), world))
        return LevelFail(error, "game object '" + owner + "' has no Transform with a pose in the level's file");
    // A terrain keeps its position alone: rotation and scale do not reach its heightmap.
    const Vector3f position = world.MultiplyPoint3(Vector3f(0, 0, 0));
    // Only x and z are used, as the spacing between samples. The value from GetHeight goes into
    // the vertex without the y scale.
    const Vector3f& scale = heights.GetScale();
    NavMeshBakeMesh baked;
    baked.area = area;
    baked.transform.SetTranslate(position);
    baked.vertices.reserve(size_t(width) * size_t(length));
    for (int z = 0; z < length; ++z)
        for (int x = 0; x < width; ++x)
            baked.vertices.push_back(Vector3f(float(x) * scale.x, heights.GetHeight(x, z), float(z) * scale.z));
    baked.triangles.reserve(size_t(width - 1) * size_t(length - 1) * 6);
    for (int z = 0; z + 1 < length; ++z)
        for (int x = 0; x + 1 < width; ++x)
        {
            // Samples are stored row by row along x. With a width of 3, the cell at x = 1, z = 0
            // has a = 1 and b = 4 and gives the triangles 1, 4, 5 and 1, 5, 2.
            const int a = z * width + x, b = (z + 1) * width + x;
            baked.triangles.insert(baked.triangles.end(), {a, b, b + 1, a, b + 1, a + 1});
        }
    out.meshes.push_back(std::move(baked));
    // One entry per terrain, while meshes and sources also get entries for renderers and trees, so
    // an index into this list is not an index into those.
    out.terrains.push_back({dataName, position});
    out.sources.push_back(owner);
    return !withTrees || AddTrees(builder, *described, *data.object, dataName, owner, position, out, vertexCount, error);
}
} // namespace

bool ParseLevelBakeSettings(const json& level, LevelBakeSettings& out, std::string* error)
{
    if (!level.is_object())
        return LevelFail(error, "\"level\" of \"navMesh\" is an object: {\"objects\": {...}, \"terrains\": true}");
    // Unknown keys are refused at both levels of the settings, so a misspelt key is reported
    // instead of leaving a default in force unnoticed.
    const std::string unknown = UnknownKeyMessage(level, {"objects", "terrains", "trees"}, "\"level\"");
    if (!unknown.empty())
        return LevelFail(error, unknown);
    // A key that is absent leaves its flag as the caller passed it in. Values are written while
    // parsing goes on, so after a failure out may hold part of the settings.
    for (const auto& [key, flag] : {std::pair<const char*, bool*>{"terrains", &out.terrains}, {"trees", &out.trees}})
    {
        if (!level.contains(key))
            continue;
        if (!level[key].is_boolean())
            return LevelFail(error, "\"" + std::string(key) + "\" is true or false");
        *flag = level[key].get<bool>();
    }
    if (!level.contains("objects"))
        return true;
    const json& objects = level["objects"];
    if (!objects.is_object())
        return LevelFail(error, "\"objects\" maps \"@gameObject\" to its navigation settings");
    for (auto it = objects.begin(); it != objects.end(); ++it)
    {
        if (it.key().size() < 2 || it.key()[0] != '@')
            return LevelFail(error, "\"objects\" names game objects as \"@name\", not \"" + it.key() + "\"");
        const json& entry = it.value();
        if (!entry.is_object())
            return LevelFail(error, "the navigation settings of " + it.key() + " are {\"static\": true, \"area\": n}");
        const std::string bad = UnknownKeyMessage(entry, {"static", "area"}, ("the navigation settings of " + it.key()).c_str());
        if (!bad.empty())
            return LevelFail(error, bad);
        // Starts from the defaults, so an entry that gives just an area keeps the default static
        // setting, and the other way round.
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
        // The "@" is taken off because LevelIndex and the references in components use bare names.
        // GatherLevelGeometry compares against those.
        out.objects[it.key().substr(1)] = settings;
    }
    return true;
}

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
        // Static because its address is returned and used after the lambda has finished. It stands
        // in for game objects that the settings do not name.
        static const LevelObjectSettings kDefault;
        if (ValueNumber(Member(component, "m_Enabled")) == 0.0)
            return nullptr;
        const std::string owner = Reference(component, "m_GameObject");
        auto found = settings.objects.find(owner);
        const LevelObjectSettings* chosen = found == settings.objects.end() ? &kDefault : &found->second;
        // The area of a chosen object is passed on by the callers. An object that is not static,
        // or is inactive itself or through a parent, gives null and is left out without an error.
        return chosen->navigationStatic && level.ActiveInHierarchy(owner) ? chosen : nullptr;
    };
    // Shared by the three loops below, so the limit covers renderers, skinned renderers, terrains
    // and trees together.
    size_t vertexCount = 0;
    for (const BuilderObject* renderer : level.renderers)
        if (const LevelObjectSettings* chosen = settingsOf(*renderer))
            if (!AddRenderer(builder, level, *renderer, chosen->area, out, vertexCount, error))
                return false;
    for (const BuilderObject* renderer : level.skinnedRenderers)
        if (const LevelObjectSettings* chosen = settingsOf(*renderer))
            if (!AddSkinnedRenderer(builder, level, *renderer, chosen->area, out, vertexCount, error))
                return false;
    // Turning terrains off leaves out their trees too, because those are added from within
    // AddTerrain.
    if (settings.terrains)
        for (const BuilderObject* terrain : level.terrains)
            if (const LevelObjectSettings* chosen = settingsOf(*terrain))
                if (!AddTerrain(builder, level, *terrain, chosen->area, settings.trees, out, vertexCount, error))
                    return false;
    return true;
}
} // namespace databuilder
