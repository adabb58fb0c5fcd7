/*
 * Builds engine meshes from JSON descriptions and hands them to a DataBuilder file. A description
 * is checked and applied piece by piece to a scratch mesh, which is destroyed on every way out, so
 * a failure halfway leaves nothing in the builder. The finished mesh goes through AddMeshObject,
 * which the built-in primitives use too and which deals with big-endian files. Order matters while
 * building: the vertex count is settled first, blend shapes go in before the vertex streams, and
 * bone names are checked against the bind poses. Installing the hooks connects both kinds of mesh
 * to the data folder code.
 */
#include "Tools/DataBuilder/Meshes/MeshDescription.h"

#include "Runtime/CoreServices/Hashing/CRC32.h"

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

using nlohmann::json;

namespace databuilder
{
namespace
{
// Always returns false, so checks can return it directly or use it as the last term of a
// condition. A null error drops the message.
bool Fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

// Owns one engine mesh for the length of a scope, so each early return in AddDescribedMesh still
// destroys it. The pointer is null when the class cannot be created, which the user must test.
struct ScratchMesh
{
    ScratchMesh() : mesh(static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault))) {}
    ~ScratchMesh()
    {
        if (mesh)
            DestroyOneObject(mesh);
    }
    // A copy would make two owners destroy the same mesh.
    ScratchMesh(const ScratchMesh&) = delete;
    ScratchMesh& operator=(const ScratchMesh&) = delete;
    Mesh* mesh;
};

// An array of arrays of `width` numbers.
bool ParseRows(const json& mesh, const char* key, size_t width, std::vector<float>& out, std::string* error)
{
    // The rows are flattened into one float list: two rows of width 3 become six floats, and row r
    // starts at width * r. A missing key and an empty array both give an empty list, which the
    // caller takes as not given.
    out.clear();
    if (!mesh.contains(key))
        return true;
    const json& rows = mesh[key];
    const std::string wanted = std::string("\"") + key + "\" is an array of arrays of " + std::to_string(width) +
                               " numbers";
    if (!rows.is_array())
        return Fail(error, wanted);
    for (const json& row : rows)
    {
        // With each row held to the exact width, the length of out is a multiple of width, and the
        // divisions and casts in BuildMesh rely on that.
        if (!row.is_array() || row.size() != width)
            return Fail(error, wanted);
        for (const json& number : row)
        {
            if (!number.is_number())
                return Fail(error, wanted);
            out.push_back(number.get<float>());
        }
    }
    return true;
}

// Reads one sub-mesh into out, replacing what the previous one left there, so the caller can reuse
// a single buffer. Only the range of uint32_t is checked here; whether the vertices exist is for
// SetIndices to judge.
bool ParseIndices(const json& value, std::vector<uint32_t>& out, std::string* error)
{
    out.clear();
    if (!value.is_array())
        return Fail(error, "a sub-mesh is an array of vertex indices");
    for (const json& index : value)
    {
        // Read as 64 bits so that 4294967296 is refused instead of wrapping to 0. An unsigned
        // value too large for int64_t comes out negative and is refused as well.
        if (!index.is_number_integer() || index.get<int64_t>() < 0 || index.get<int64_t>() > 0xFFFFFFFF)
            return Fail(error, "a sub-mesh is an array of vertex indices");
        out.push_back(index.get<uint32_t>());
    }
    return true;
}

// "blendShapes": [{"name", "frames": [{"weight", "vertices": [{"index", "position", "normal"?, "tangent"?}]}]}]
// Each frame is a sparse list of offsets; its normals and tangents count when any entry gives them.
bool ParseBlendShapes(const json& description, uint32_t vertexCount, BlendShapeData& out, std::string* error)
{
    const char* wanted = "\"blendShapes\" is [{\"name\", \"frames\": [{\"weight\", \"vertices\": [{\"index\", "
                         "\"position\": [3 numbers], \"normal\"?, \"tangent\"?}]}]}]";
    // Reads exactly three numbers into v, and leaves v untouched when the value has another shape.
    const auto vector3 = [](const json& value, Vector3f& v) {
        if (!value.is_array() || value.size() != 3 || !value[0].is_number() || !value[1].is_number() ||
            !value[2].is_number())
            return false;
        v = Vector3f(value[0].get<float>(), value[1].get<float>(), value[2].get<float>());
        return true;
    };
    if (!description.is_array())
        return Fail(error, wanted);
    for (const json& channelValue : description)
    {
        // A channel needs at least one frame, so frameCount below is never 0.
        if (!channelValue.is_object() || !channelValue.contains("name") || !channelValue["name"].is_string() ||
            !channelValue.contains("frames") || !channelValue["frames"].is_array() || channelValue["frames"].empty())
            return Fail(error, wanted);
        MeshBlendShapeChannel channel;
        const std::string name = channelValue["name"].get<std::string>();
        channel.name.Assign(name.c_str(), kMemGeometry);
        channel.nameHash = ComputeCRC32String(name.c_str());
        // Channels share one list of shapes, and each names its stretch by start and count. If the
        // first channel has 2 frames, it gets frameIndex 0 and the second channel gets 2. The
        // index must be taken before this channel's frames are appended.
        channel.frameIndex = int(out.shapes.size());
        channel.frameCount = int(channelValue["frames"].size());
        float lastWeight = 0.0f;
        for (const json& frameValue : channelValue["frames"])
        {
            if (!frameValue.is_object() || !frameValue.contains("weight") || !frameValue["weight"].is_number() ||
                !frameValue.contains("vertices") || !frameValue["vertices"].is_array())
                return Fail(error, wanted);
            const float weight = frameValue["weight"].get<float>();
            // Weights must rise strictly within a channel, starting above 0: 50, 100 passes, while
            // 0, 100 and 100, 100 are refused. Written as a negated comparison, the test turns
            // down NaN too.
            if (!(weight > lastWeight))
                return Fail(error, "blend shape '" + name + "': frame weights rise above 0");
            lastWeight = weight;
            MeshBlendShape shape;
            // Frames share one vertex list in the same way: the start is noted here, and the count
            // is the growth of the list once the entries are in. A frame with no entries gets a
            // count of 0.
            shape.firstVertex = uint32_t(out.vertices.size());
            for (const json& entry : frameValue["vertices"])
            {
                BlendShapeVertex vertex;
                if (!entry.is_object() || !entry.contains("index") || !entry["index"].is_number_unsigned() ||
                    !entry.contains("position") || !vector3(entry["position"], vertex.vertex))
                    return Fail(error, wanted);
                // Compared at 64 bits, before the index is narrowed, so a huge value cannot wrap
                // round to a valid vertex.
                if (entry["index"].get<uint64_t>() >= vertexCount)
                    return Fail(error, "blend shape '" + name + "' moves a vertex the mesh does not have");
                vertex.index = entry["index"].get<uint32_t>();
                if (entry.contains("normal"))
                {
                    if (!vector3(entry["normal"], vertex.normal))
                        return Fail(error, wanted);
                    // One entry with a normal marks the whole frame; entries without one keep the
                    // offset that a new BlendShapeVertex starts with. Tangents work alike.
                    shape.hasNormals = true;
                }
                if (entry.contains("tangent"))
                {
                    if (!vector3(entry["tangent"], vertex.tangent))
                        return Fail(error, wanted);
                    shape.hasTangents = true;
                }
                out.vertices.push_back(vertex);
            }
            shape.vertexCount = uint32_t(out.vertices.size()) - shape.firstVertex;
            out.shapes.push_back(shape);
            // Runs parallel to out.shapes: the weight at position i belongs to shape i, so the two
            // must be appended together.
            out.fullWeights.push_back(weight);
        }
        out.channels.push_back(channel);
    }
    return true;
}

// Applies the description to a new mesh; the mesh's own setters check counts and indices.
bool BuildMesh(Mesh& mesh, const json& description, std::string* error)
{
    static const char* const kKeys[] = {"vertices", "normals", "tangents", "uv", "uv1", "colors", "subMeshes",
                                        "topology", "skin", "bindPoses", "boneNames", "rootBone", "blendShapes",
                                        "compression", "readable", "usageFlags"};
    if (!description.is_object())
        return Fail(error, "a mesh is described by a JSON object");
    // Unknown keys are refused before anything is read, since the parsers below treat a missing
    // key as not given and a misspelt one would otherwise be dropped without a word.
    for (auto entry = description.begin(); entry != description.end(); ++entry)
        if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* key) { return entry.key() == key; }) ==
            std::end(kKeys))
            return Fail(error, "no key '" + entry.key() +
                                   "' (keys: vertices, normals, tangents, uv, uv1, colors, subMeshes, topology, skin, "
                                   "bindPoses, boneNames, rootBone, compression, readable, usageFlags)");

    std::vector<float> positions, normals, tangents, uv0, uv1, colors, bindPoses;
    if (!ParseRows(description, "vertices", 3, positions, error) ||
        !ParseRows(description, "normals", 3, normals, error) ||
        !ParseRows(description, "tangents", 4, tangents, error) || !ParseRows(description, "uv", 2, uv0, error) ||
        !ParseRows(description, "uv1", 2, uv1, error) || !ParseRows(description, "colors", 4, colors, error) ||
        !ParseRows(description, "bindPoses", 16, bindPoses, error))
        return false;
    // Three floats make one vertex, so 12 floats give a count of 4. All the per-vertex lists are
    // measured against this count.
    const uint32_t count = static_cast<uint32_t>(positions.size() / 3);
    if (count > kMaxMeshVertexCount)
        return Fail(error, "a mesh has at most 65535 vertices");
    // An empty list passes as not given. Otherwise the rows must match the vertices: with 4
    // vertices, 16 tangent floats pass and 12 fail. Fail supplies the false result along with the
    // message.
    const auto sameCount = [&](const std::vector<float>& values, size_t width, const char* key) {
        return values.empty() || values.size() / width == count ||
               Fail(error, std::string("\"") + key + "\" has one entry per vertex");
    };
    if (!sameCount(normals, 3, "normals") || !sameCount(tangents, 4, "tangents") || !sameCount(uv0, 2, "uv") ||
        !sameCount(uv1, 2, "uv1") || !sameCount(colors, 4, "colors"))
        return false;

    // Before the vertices: a mesh with blend shapes lays its streams out for skinning.
    if (description.contains("blendShapes") &&
        !ParseBlendShapes(description["blendShapes"], count, mesh.GetBlendShapeData(), error))
        return false;
    // The casts here and below read the flat float lists as vectors, which requires Vector2f,
    // Vector3f and Vector4f to be plain packed floats. The count check above keeps each setter
    // within its list.
    mesh.SetVertices(reinterpret_cast<const Vector3f*>(positions.data()), count);
    if (!normals.empty())
        mesh.SetNormals(reinterpret_cast<const Vector3f*>(normals.data()), count);
    if (!tangents.empty())
        mesh.SetTangents(reinterpret_cast<const Vector4f*>(tangents.data()), count);
    if (!uv0.empty())
        mesh.SetUv(0, reinterpret_cast<const Vector2f*>(uv0.data()), count);
    if (!uv1.empty())
        mesh.SetUv(1, reinterpret_cast<const Vector2f*>(uv1.data()), count);
    if (!colors.empty())
    {
        std::vector<ColorRGBA32> bytes(count);
        for (uint32_t v = 0; v < count; ++v)
        {
            const float* c = &colors[4 * v];
            // Tested before the cast to uint8_t, which would otherwise cut 1.5 to 1 and has no
            // defined result for 256. Colours are written from 0 to 255, not from 0 to 1.
            if (std::any_of(c, c + 4, [](float x) { return x < 0 || x > 255 || x != std::floor(x); }))
                return Fail(error, "\"colors\" are four whole numbers from 0 to 255");
            bytes[v] = ColorRGBA32(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), uint8_t(c[3]));
        }
        mesh.SetColors32(bytes.data(), count);
    }

    // One topology serves all sub-meshes, and triangles are the default. It is only used when the
    // indices are set, so without "subMeshes" the key is checked but changes nothing.
    int topology = kPrimitiveTriangles;
    if (description.contains("topology"))
    {
        const json& value = description["topology"];
        if (value == "triangles")
            topology = kPrimitiveTriangles;
        else if (value == "strip")
            topology = kPrimitiveTriangleStripDeprecated;
        else if (value == "quads")
            topology = kPrimitiveQuads;
        else
            return Fail(error, "\"topology\" is \"triangles\", \"strip\" or \"quads\"");
    }
    if (description.contains("subMeshes"))
    {
        const json& subMeshes = description["subMeshes"];
        if (!subMeshes.is_array() || subMeshes.empty())
            return Fail(error, "\"subMeshes\" is a non-empty array of index arrays");
        // The count is set first, so that the loop can fill sub-meshes 0 to size - 1 in the order
        // of the array.
        mesh.SetSubMeshCount(static_cast<uint32_t>(subMeshes.size()), false);
        std::vector<uint32_t> indices;
        for (size_t s = 0; s < subMeshes.size(); ++s)
            if (!ParseIndices(subMeshes[s], indices, error))
                return false;
            else if (!mesh.SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), static_cast<uint32_t>(s),
                                 topology, 0))
                return Fail(error, "sub-mesh " + std::to_string(s) +
                                       " is refused: its indices must reach existing vertices (3 per triangle)");
    }
    if (description.contains("skin"))
    {
        const json& skin = description["skin"];
        const char* wanted = "\"skin\" has per vertex {\"weights\": [4 numbers], \"bones\": [4 indices]}";
        if (!skin.is_array())
            return Fail(error, wanted);
        std::vector<BoneInfluence> influences;
        for (const json& entry : skin)
        {
            if (!entry.is_object() || !entry.contains("weights") || !entry.contains("bones") ||
                !entry["weights"].is_array() || entry["weights"].size() != 4 || !entry["bones"].is_array() ||
                entry["bones"].size() != 4)
                return Fail(error, wanted);
            BoneInfluence influence;
            for (int j = 0; j < 4; ++j)
            {
                if (!entry["weights"][j].is_number() || !entry["bones"][j].is_number_integer())
                    return Fail(error, wanted);
                influence.weight[j] = entry["weights"][j].get<float>();
                influence.boneIndex[j] = entry["bones"][j].get<int>();
            }
            influences.push_back(influence);
        }
        // The number of entries is not compared here; a refusal by SetBoneWeights is reported as a
        // wrong count.
        if (!mesh.SetBoneWeights(influences.data(), static_cast<uint32_t>(influences.size())))
            return Fail(error, "\"skin\" has one entry per vertex");
    }
    if (!bindPoses.empty())
    {
        // Rows as written, so a description reads like the matrix it holds.
        std::vector<Matrix4x4f> poses(bindPoses.size() / 16);
        // Element (row, column) of pose p lies at 16 * p + 4 * row + column: pose 1, row 2, column
        // 3 is number 27. Going through Get keeps this independent of how Matrix4x4f stores its
        // elements.
        for (size_t p = 0; p < poses.size(); ++p)
            for (int row = 0; row < 4; ++row)
                for (int column = 0; column < 4; ++column)
                    poses[p].Get(row, column) = bindPoses[16 * p + 4 * row + column];
        mesh.SetBindposes(poses.data(), static_cast<int>(poses.size()));
    }
    // Bone paths below the avatar root, for an animator's skeleton to find the bones by.
    if (description.contains("boneNames"))
    {
        const json& names = description["boneNames"];
        // Name i belongs to bind pose i. Without bind poses only an empty list fits.
        if (!names.is_array() || names.size() != bindPoses.size() / 16)
            return Fail(error, "\"boneNames\" holds one bone path per bind pose");
        std::vector<uint32_t> hashes;
        for (const json& name : names)
        {
            if (!name.is_string())
                return Fail(error, "\"boneNames\" holds one bone path per bind pose");
            // Only the CRC32 of the path is kept, so the text must match the bone's path exactly,
            // including case.
            hashes.push_back(ComputeCRC32String(name.get<std::string>().c_str()));
        }
        mesh.SetBoneNameHashes(std::move(hashes));
    }
    if (description.contains("rootBone"))
    {
        if (!description["rootBone"].is_string())
            return Fail(error, "\"rootBone\" is the root bone's path");
        mesh.SetRootBoneNameHash(ComputeCRC32String(description["rootBone"].get<std::string>().c_str()));
    }
    if (description.contains("compression"))
    {
        const json& level = description["compression"];
        if (!level.is_number_integer() || level.get<int64_t>() < 0 || level.get<int64_t>() > 3)
            return Fail(error, "\"compression\" is 0 (off), 1 (low), 2 (medium) or 3 (high)");
        // AddMeshObject reads this level later to decide on byte swapping, so it has to be set
        // before the mesh is added.
        mesh.SetMeshCompression(level.get<int>());
    }
    if (description.contains("readable"))
    {
        if (!description["readable"].is_boolean())
            return Fail(error, "\"readable\" is true or false");
        mesh.SetIsReadable(description["readable"].get<bool>());
    }
    if (description.contains("usageFlags"))
    {
        if (!description["usageFlags"].is_number_integer())
            return Fail(error, "\"usageFlags\" is a whole number");
        mesh.SetMeshUsageFlags(description["usageFlags"].get<int>());
    }
    // Comes last, when the vertices, sub-meshes and blend shapes that bounds may depend on are in
    // place.
    mesh.RecalculateBounds();
    return true;
}
} // namespace

// Adds a finished mesh to the file. The mesh stays the caller's: it is back in its former byte
// order on return, and the caller still has to destroy it.
BuilderObject* AddMeshObject(DataBuilder& builder, const std::string& file, const std::string& name, Mesh& mesh)
{
    // The builder turns scalars for a big-endian file but not raw blocks: those
    // the reader turns back, so they are written turned.
    const BuilderFile* target = builder.FindFile(file);
    // Decided once and kept, so the swap before adding and the one after always pair up.
    // Little-endian files, compressed meshes and a file the builder does not find go without
    // turning.
    const bool turn = target && target->options.bigEndian && mesh.GetMeshCompression() == 0;
    if (turn)
    {
        mesh.ByteSwapIndices();
        mesh.ByteSwapVertices();
    }
    BuilderObject* object = builder.AddLiveObject(file, name, mesh);
    // A second swap undoes the first. It runs even when adding failed, so the caller's mesh is
    // never left turned.
    if (turn)
    {
        mesh.ByteSwapIndices();
        mesh.ByteSwapVertices();
    }
    return object;
}

// Builds the mesh in a scratch object and adds it under the given name; null with the reason in
// error on failure. The result is the builder's record, which is why the scratch mesh can go when
// the function returns.
BuilderObject* AddDescribedMesh(DataBuilder& builder, const std::string& file, const std::string& name,
                                const json& description, std::string* error)
{
    ScratchMesh scratch;
    if (!scratch.mesh)
        return Fail(error, "no Mesh class in this program"), nullptr;
    if (!BuildMesh(*scratch.mesh, description, error))
        return nullptr;
    scratch.mesh->SetName(name.c_str());
    BuilderObject* object = AddMeshObject(builder, file, name, *scratch.mesh);
    // BuildMesh writes its own reason into error, but a refusal by the builder has to be fetched
    // from the builder.
    if (object == nullptr)
        return Fail(error, builder.GetErrorText()), nullptr;
    return object;
}

void InstallMeshDescriptions()
{
    // The current hooks are read, changed and written back, because SetDataFolderHooks takes the
    // whole set and a fresh one would drop those installed by others.
    DataFolderHooks hooks = GetDataFolderHooks();
    hooks.describeMesh = AddDescribedMesh;
    hooks.addBuiltinMeshes = AddBuiltinMeshes;
    SetDataFolderHooks(hooks);
}
} // namespace databuilder
