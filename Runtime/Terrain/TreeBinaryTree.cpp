/*
 * Divides a database's placed trees by ground position into a binary tree, then picks for a camera
 * which trees are drawn as meshes, as single billboards or as whole leaf batches. Build puts all
 * trees in the root and Split divides it; Cull walks the result and fills the lists in the cull
 * state. Nodes hold indices into the database's instance array, not copies, so reordering that
 * array calls for a new build. A leaf's billboard mesh is made at its first distant draw, and its
 * quads are sorted again when the camera enters another sector around the leaf.
 */
#include "Runtime/Terrain/TreeBinaryTree.h"

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Terrain/TreeImposterAtlas.h"

#include <algorithm>
#include <cmath>

namespace
{
// Directions from a box towards the camera, indexed by CameraSector's result. Entry 4, the camera
// above or below the box, has no direction.
const Vector3f kSectorDirections[9] = {
    Vector3f(-1, 0, 1), Vector3f(0, 0, 1),   Vector3f(1, 0, 1),  Vector3f(-1, 0, 0), Vector3f(0, 0, 0),
    Vector3f(1, 0, 0),  Vector3f(-1, 0, -1), Vector3f(0, 0, -1), Vector3f(1, 0, -1),
};

// The squared distance in the ground plane from p to the box (0 inside).
float SqrHorizontalDistance(const Vector3f& p, const AABB& box)
{
    // Height is ignored. For a box spanning x 10..20 and z 0..5, a point at x 7, z 9 gives dx 3
    // and dz 4, so 25.
    const Vector3f lo = box.GetMin(), hi = box.GetMax();
    const float dx = p.x < lo.x ? lo.x - p.x : (p.x > hi.x ? p.x - hi.x : 0.0f);
    const float dz = p.z < lo.z ? lo.z - p.z : (p.z > hi.z ? p.z - hi.z : 0.0f);
    return dx * dx + dz * dz;
}

AABB Union(const AABB& a, const AABB& b)
{
    const Vector3f lo = Vector3f(std::min(a.GetMin().x, b.GetMin().x), std::min(a.GetMin().y, b.GetMin().y),
                                 std::min(a.GetMin().z, b.GetMin().z));
    const Vector3f hi = Vector3f(std::max(a.GetMax().x, b.GetMax().x), std::max(a.GetMax().y, b.GetMax().y),
                                 std::max(a.GetMax().z, b.GetMax().z));
    // AABB takes a centre and a half size: edges at 2 and 8 give centre 5 and extent 3.
    return AABB((lo + hi) * 0.5f, (hi - lo) * 0.5f);
}

// Positive on the side the normal points to. Split's normals have length 1, so there the value is
// also the distance.
float PlaneSide(const float plane[4], const Vector3f& p)
{
    return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3];
}

unsigned char ColorByteOf(float value)
{
    // Written so that NaN fails the comparison and becomes 0. The 0.5 below rounds to nearest: 0.5
    // gives 127.5 + 0.5, so 128.
    value = value >= 0 ? std::min(value, 1.0f) : 0.0f;
    return static_cast<unsigned char>(value * 255.0f + 0.5f);
}

// The six indices of tree q's quad.
void AppendQuad(std::vector<uint32_t>& indices, uint32_t q)
{
    // Corners are numbered lower left, lower right, upper left, upper right, as BuildBillboardMesh
    // writes them. Tree 1 gives 4, 5, 6 and 6, 5, 7, two triangles sharing an edge.
    const uint32_t b = 4 * q;
    indices.insert(indices.end(), {b, b + 1, b + 2, b + 2, b + 1, b + 3});
}

void SetQuadIndices(Mesh& mesh, const std::vector<uint32_t>& indices)
{
    mesh.SetSubMeshCount(1, false);
    mesh.SetIndices(indices.data(), uint32_t(indices.size()), 0, kPrimitiveTriangles, 0);
}
} // namespace

TreeBinaryTree::TreeBinaryTree(TreeDatabase& database) : m_Database(database)
{
}

TreeBinaryTree::~TreeBinaryTree()
{
    ReleaseBatch();
}

// Can be called with no mesh. State 0 makes the next DrawBatch build a new one, so this is also
// how a leaf's mesh is marked out of date.
void TreeBinaryTree::ReleaseBatch()
{
    if (m_BillboardMesh)
        DestroyObjectByInstanceID(m_BillboardMesh->GetInstanceID());
    m_BillboardMesh = nullptr;
    m_BatchState = 0;
}

Vector3f TreeBinaryTree::WorldPosition(const TreeDatabase& database, int tree, const Vector3f& position,
                                       const Vector3f& size)
{
    // Scales the normalised position by the terrain's size, then moves it: 0.5 on a 1000 wide
    // terrain at x 200 gives 700. The index isn't checked here; the caller must know it is in
    // range.
    const Vector3f& p = database.GetInstances()[size_t(tree)].position;
    return Vector3f(p.x * size.x + position.x, p.y * size.y + position.y, p.z * size.z + position.z);
}

AABB TreeBinaryTree::WorldBounds(const TreeDatabase& database, int tree, const Vector3f& position, const Vector3f& size)
{
    const TreeInstance& instance = database.GetInstances()[size_t(tree)];
    const std::vector<TreeDatabase::Prototype>& prototypes = database.GetPrototypes();
    const Vector3f at = WorldPosition(database, tree, position, size);
    // An unknown prototype gives a box of no size at the tree's position, so the tree still counts
    // in its node's bounds.
    if (instance.index < 0 || size_t(instance.index) >= prototypes.size())
        return AABB(at, Vector3f(0, 0, 0));
    const AABB& local = prototypes[size_t(instance.index)].bounds;
    const float w = instance.widthScale, h = instance.heightScale;
    const Vector3f c = local.GetCenter(), e = local.GetExtent();
    // Width scales x and z, height scales y. With a centre and extent of 4 in y, heightScale 1.5
    // puts the box's centre 6 above the tree's position, with extent 6.
    return AABB(at + Vector3f(c.x * w, c.y * h, c.z * w), Vector3f(e.x * w, e.y * h, e.z * w));
}

int TreeBinaryTree::CameraSector(const AABB& bounds, const Vector3f& camera)
{
    const Vector3f lo = bounds.GetMin(), hi = bounds.GetMax();
    // Columns rise with x, rows fall with z, in the layout of kSectorDirections. A camera beyond
    // the box in +x and level with it in z has bx 2 and bz 1, so sector 5, direction (1, 0, 0).
    const int bx = camera.x > hi.x ? 2 : (camera.x > lo.x ? 1 : 0);
    const int bz = camera.z > hi.z ? 0 : (camera.z > lo.z ? 1 : 2);
    return bx + 3 * bz;
}

void TreeBinaryTree::RecomputeBoundsAndPrototypes(const Vector3f& position, const Vector3f& size)
{
    m_Prototypes.clear();
    for (size_t i = 0; i < m_Instances.size(); ++i)
    {
        const AABB box = WorldBounds(m_Database, m_Instances[i], position, size);
        m_Bounds = i == 0 ? box : Union(m_Bounds, box);
        m_Prototypes.push_back(m_Database.GetInstances()[size_t(m_Instances[i])].index);
    }
    // Sorted and without duplicates, an order InsertLastTree's binary search relies on.
    std::sort(m_Prototypes.begin(), m_Prototypes.end());
    m_Prototypes.erase(std::unique(m_Prototypes.begin(), m_Prototypes.end()), m_Prototypes.end());
}

// The limit is the leaf size at which splitting stops. An empty database gives a single leaf
// without trees.
std::unique_ptr<TreeBinaryTree> TreeBinaryTree::Build(TreeDatabase& database, const Vector3f& position,
                                                      const Vector3f& size, int limit)
{
    auto root = std::make_unique<TreeBinaryTree>(database);
    const int count = int(database.GetInstances().size());
    root->m_Instances.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        root->m_Instances.push_back(i);
    Split(*root, position, size, limit);
    return root;
}

void TreeBinaryTree::Split(TreeBinaryTree& node, const Vector3f& position, const Vector3f& size, int limit)
{
    // Done for inner nodes too, since Cull tests their bounds before it goes down.
    node.RecomputeBoundsAndPrototypes(position, size);
    if (node.m_Instances.size() <= size_t(std::max(limit, 0)))
        return;
    // The range of the trees' positions, not of their boxes, so wide crowns don't move the plane.
    Vector3f lo(INFINITY, INFINITY, INFINITY), hi(-INFINITY, -INFINITY, -INFINITY);
    for (int tree : node.m_Instances)
    {
        const Vector3f p = WorldPosition(node.m_Database, tree, position, size);
        lo = Vector3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vector3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    const Vector3f centre = (lo + hi) * 0.5f, extent = (hi - lo) * 0.5f;
    // NaN extents (positions outside any range) stop too: nothing would split them.
    if (!(extent.x >= 1e-6f || extent.z >= 1e-6f))
        return;
    // Cuts the longer ground axis at its middle, x when both are equal. Positions spanning x
    // 0..100 and z 0..40 have extents 50 and 20, so the plane is x = 50: trees beyond 50 go left,
    // the rest right. The halves may hold very different numbers of trees.
    const Vector3f normal = extent.x < extent.z ? Vector3f(0, 0, 1) : Vector3f(1, 0, 0);
    float plane[4] = {normal.x, normal.y, normal.z, -Dot(normal, centre)};
    std::vector<int> left, right;
    for (int tree : node.m_Instances)
        (PlaneSide(plane, WorldPosition(node.m_Database, tree, position, size)) > 0 ? left : right).push_back(tree);
    // Rounding can put the centre on the outermost position and leave one side empty. Going on
    // would then split the same set again without end.
    if (left.empty() || right.empty())
        return;
    // Nothing in the node changes before this point, so the early returns above leave a complete
    // leaf. From here it is an inner node, which keeps only its bounds and plane.
    std::copy(plane, plane + 4, node.m_Plane);
    node.m_Instances.clear();
    node.m_Instances.shrink_to_fit();
    node.m_Prototypes.clear();
    node.m_Left = std::make_unique<TreeBinaryTree>(node.m_Database);
    node.m_Right = std::make_unique<TreeBinaryTree>(node.m_Database);
    node.m_Left->m_Instances = std::move(left);
    node.m_Right->m_Instances = std::move(right);
    Split(*node.m_Left, position, size, limit);
    Split(*node.m_Right, position, size, limit);
}

// The new tree must already be the last in the database. On false it is in no leaf, though the
// bounds on its path have grown and the leaf's mesh is gone.
bool TreeBinaryTree::InsertLastTree(TreeBinaryTree& root, const Vector3f& position, const Vector3f& size, int limit)
{
    const int tree = int(root.m_Database.GetInstances().size()) - 1;
    if (tree < 0)
        return false;
    const Vector3f at = WorldPosition(root.m_Database, tree, position, size);
    const AABB box = WorldBounds(root.m_Database, tree, position, size);
    TreeBinaryTree* node = &root;
    while (!node->IsLeaf())
    {
        node->m_Bounds = Union(node->m_Bounds, box);
        // The same test as in Split, so the tree lands in the leaf a build with these planes would
        // choose.
        node = PlaneSide(node->m_Plane, at) > 0 ? node->m_Left.get() : node->m_Right.get();
    }
    // The old mesh has no quad for the new tree, so it is dropped along with its sort order.
    node->m_SortedSector = -1;
    node->ReleaseBatch();
    // An empty leaf has no bounds worth joining, so they are computed afresh. This also lets in a
    // first tree when the limit is 0.
    if (node->m_Instances.empty())
    {
        node->m_Instances.push_back(tree);
        node->RecomputeBoundsAndPrototypes(position, size);
        return true;
    }
    // Leaves may grow to twice the build's limit before they refuse: with limit 50 the 100th tree
    // still goes in and the 101st doesn't.
    if (node->m_Instances.size() >= size_t(2) * size_t(std::max(limit, 0)))
        return false;
    node->m_Instances.push_back(tree);
    node->m_Bounds = Union(node->m_Bounds, box);
    const int prototype = root.m_Database.GetInstances()[size_t(tree)].index;
    auto at2 = std::lower_bound(node->m_Prototypes.begin(), node->m_Prototypes.end(), prototype);
    if (at2 == node->m_Prototypes.end() || *at2 != prototype)
        node->m_Prototypes.insert(at2, prototype);
    return true;
}

Mesh* TreeBinaryTree::CreateBillboardMesh(const char* name)
{
    auto* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    if (!mesh)
        return nullptr;
    mesh->Reset();
    mesh->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
    // A hidden object that isn't saved isn't cleaned up with the scene either, so its owner has to
    // destroy it, as ReleaseBatch does.
    mesh->SetHideFlags(kHideAndDontSave);
    if (name)
        mesh->SetName(name);
    return mesh;
}

void TreeBinaryTree::DrawBatch(TreeCullState& state)
{
    if (m_BatchState == 0)
    {
        ReleaseBatch();
        m_BillboardMesh = CreateBillboardMesh("tree billboard");
        if (m_BillboardMesh)
        {
            // Made without indices. The sector reset below makes Cull call SortBatch right after
            // this, and that writes them.
            BuildBillboardMesh(*m_BillboardMesh, m_Database, state.atlas, state.terrainPosition, state.terrainSize,
                               m_Instances.data(), m_Instances.size(), false);
        }
        m_SortedSector = -1;
    }
    // Set even when no mesh could be made, so later calls don't try again unless the state returns
    // to 0.
    m_BatchState = 1;
    if (state.batches)
        state.batches->push_back(this);
}

void TreeBinaryTree::Cull(TreeCullState& state, TreeBinaryTree& node, const Plane planes[6], const Vector3f& camera,
                          std::vector<int>& billboards)
{
    const float d2 = SqrHorizontalDistance(camera, node.m_Bounds);
    if (d2 > state.sqrTreeDistance)
        return;
    if (!node.IsLeaf())
    {
        // The camera's side last: nearer trees come later in the lists.
        const bool leftSide = PlaneSide(node.m_Plane, camera) > 0;
        // The far side goes first, which leaves each list roughly ordered from far to near.
        Cull(state, leftSide ? *node.m_Right : *node.m_Left, planes, camera, billboards);
        Cull(state, leftSide ? *node.m_Left : *node.m_Right, planes, camera, billboards);
        return;
    }
    // Even the box's nearest point is past the billboard start here, so the leaf is drawn as one
    // batch without looking at single trees.
    if (d2 > state.sqrBillboardStart)
    {
        if (!IntersectAABBFrustum(node.m_Bounds, planes))
            return;
        node.m_Sector = CameraSector(node.m_Bounds, camera);
        node.DrawBatch(state);
        // Has to come after DrawBatch, which may have just built the mesh and reset
        // m_SortedSector.
        if (node.m_Sector != node.m_SortedSector)
        {
            node.m_SortedSector = node.m_Sector;
            SortBatch(node, node.m_Sector);
        }
        return;
    }
    std::vector<TreeInstance>& instances = state.database->GetInstances();
    for (int tree : node.m_Instances)
    {
        // Trees removed since the last build are not there to draw.
        if (size_t(tree) >= instances.size())
            continue;
        TreeInstance& instance = instances[size_t(tree)];
        const Vector3f p = WorldPosition(*state.database, tree, state.terrainPosition, state.terrainSize);
        const float dx = p.x - camera.x, dz = p.z - camera.z;
        const float t2 = dx * dx + dz * dz;
        // Squared, and stored even for trees rejected just below.
        instance.temporaryDistance = t2;
        // Negated so that a NaN distance is rejected too.
        if (!(t2 < state.sqrTreeDistance))
            continue;
        // With sqrBillboardStart 2500, a tree 30 away in x and 40 in z has t2 2500 and is already
        // a billboard. Only billboards are tested against the frustum here; mesh trees are listed
        // without a test.
        if (t2 >= state.sqrBillboardStart)
        {
            if (IntersectAABBFrustum(WorldBounds(*state.database, tree, state.terrainPosition, state.terrainSize),
                                     planes))
                billboards.push_back(tree);
        }
        else if (state.meshTrees)
            state.meshTrees->push_back(tree);
    }
}

void TreeBinaryTree::BuildBillboardMesh(Mesh& mesh, const TreeDatabase& database, const TreeImposterAtlas* atlas,
                                        const Vector3f& position, const Vector3f& size, const int* trees, size_t count,
                                        bool withIndices)
{
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) |
                              (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTexCoord1);
    // Four vertices for each entry of trees, whether or not its tree still exists, so that quad i
    // belongs to trees[i]. SortBatch depends on this numbering.
    mesh.ResizeVertices(uint32_t(4 * count), channels);
    const bool swizzle = GetGraphicsCaps().needsToSwizzleVertexColors;
    mesh.SetColorsSwizzled(swizzle);
    const StridedPointer positions = mesh.GetVertexBegin();
    const StridedPointer colors = mesh.GetColorBegin();
    const StridedPointer uv0 = mesh.GetUvBegin(0);
    const StridedPointer uv1 = mesh.GetUvBegin(1);
    const std::vector<TreeInstance>& instances = database.GetInstances();
    const std::vector<TreeDatabase::Prototype>& prototypes = database.GetPrototypes();
    AABB bounds(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    std::vector<uint32_t> indices;
    if (withIndices)
        indices.reserve(6 * count);
    for (size_t i = 0; i < count; ++i)
    {
        // Indices past the end of the instances, and unknown prototypes, fall back to default
        // records instead of reading outside the arrays.
        static const TreeInstance kNoTree;
        const TreeInstance& tree = size_t(trees[i]) < instances.size() ? instances[size_t(trees[i])] : kNoTree;
        static const TreeDatabase::Prototype kNoPrototype;
        const TreeDatabase::Prototype& prototype =
            tree.index >= 0 && size_t(tree.index) < prototypes.size() ? prototypes[size_t(tree.index)] : kNoPrototype;
        const float W = prototype.treeWidth, H = prototype.treeHeight, T = prototype.treeTop;
        const float w = tree.widthScale, h = tree.heightScale;
        // The quad's height is that of a square with side M, the larger of width and height, and
        // the surplus is shared between top and bottom. With W 12, H 8, T 7 and scales of 1, M is
        // 12 and the surplus 2 at each end: top 9, bottom 3, together 12.
        const float hw = W * w / 2, M = std::max(W, H);
        const float top = (T + (M - H) / 2) * h;
        const float bottom = (H - T + (M - H) / 2) * h;
        const float s = M * w / 2;
        const Rectf cell = atlas ? atlas->GetCellRect(tree.index) : Rectf(0, 0, 0, 0);
        const Vector3f at(tree.position.x * size.x + position.x, tree.position.y * size.y + position.y,
                          tree.position.z * size.z + position.z);
        // Tint times lightmap colour, each taken as 0..1: 255 with 128 gives 128.
        ColorRGBA32 colour(ColorByteOf(tree.color.r / 255.0f * (tree.lightmapColor.r / 255.0f)),
                           ColorByteOf(tree.color.g / 255.0f * (tree.lightmapColor.g / 255.0f)),
                           ColorByteOf(tree.color.b / 255.0f * (tree.lightmapColor.b / 255.0f)),
                           ColorByteOf(tree.color.a / 255.0f * (tree.lightmapColor.a / 255.0f)));
        // Red and blue change places to match what SetColorsSwizzled told the mesh above.
        if (swizzle)
            std::swap(colour.r, colour.b);
        for (int corner = 0; corner < 4; ++corner)
        {
            const size_t v = 4 * i + size_t(corner);
            const bool right = corner & 1, upper = corner & 2;
            // All four corners lie on the tree's position, so the quad has no area until the
            // offsets in the second UV set are applied. The first set holds the atlas u and, in
            // place of a v, the signed half size s.
            positions.At<Vector3f>(v) = at;
            colors.At<ColorRGBA32>(v) = colour;
            uv0.At<Vector2f>(v) = Vector2f(right ? cell.x + cell.width : cell.x, upper ? s : -s);
            uv1.At<Vector2f>(v) = Vector2f(right ? hw : -hw, upper ? top : -bottom);
        }
        // Reaches from T - H to T in height, so with H 10 and T 9 from -1 to 9. The half width is
        // used for both x and z.
        const AABB box(at + Vector3f(0, (T - H / 2) * h, 0), Vector3f(hw, H * h / 2, hw));
        if (i == 0)
            bounds = box;
        else
            bounds = Union(bounds, box);
        if (withIndices)
            AppendQuad(indices, uint32_t(i));
    }
    mesh.SetBounds(bounds);
    mesh.SetChannelsDirty(channels, withIndices);
    if (withIndices)
        SetQuadIndices(mesh, indices);
}

// Rewrites the indices only; the vertices stay as built. Quads are drawn in index order, so the
// far ones come first and the near ones cover them.
void TreeBinaryTree::SortBatch(TreeBinaryTree& leaf, int sector)
{
    if (!leaf.m_BillboardMesh)
        return;
    const size_t count = leaf.m_Instances.size();
    std::vector<uint32_t> order(count);
    for (size_t q = 0; q < count; ++q)
        order[q] = uint32_t(q);
    // In sector 4 no side is nearer, so the quads keep the order of the leaf's trees.
    if (sector != 4 && sector >= 0 && sector < 9)
    {
        const Vector3f direction = kSectorDirections[sector];
        const std::vector<TreeInstance>& instances = leaf.m_Database.GetInstances();
        std::vector<float> keys(count);
        for (size_t q = 0; q < count; ++q)
        {
            const size_t tree = size_t(leaf.m_Instances[q]);
            // The key grows towards the camera. In sector 5, trees at x 0.2, 0.8 and 0.5 are drawn
            // in the order 0, 2, 1. Positions are the normalised ones, so on a diagonal x and z
            // count as fractions of the terrain.
            keys[q] = tree < instances.size() ? Dot(direction, instances[tree].position) : 0.0f;
        }
        // Stable, so trees with equal keys keep their order from one sort to the next.
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    }
    std::vector<uint32_t> indices;
    indices.reserve(6 * count);
    for (uint32_t q : order)
        AppendQuad(indices, q);
    SetQuadIndices(*leaf.m_BillboardMesh, indices);
}

// Appends to out without clearing it, left side first. Split creates both children or neither, so
// an inner node can follow both pointers.
void TreeBinaryTree::CollectLeaves(std::vector<const TreeBinaryTree*>& out) const
{
    if (IsLeaf())
    {
        out.push_back(this);
        return;
    }
    m_Left->CollectLeaves(out);
    m_Right->CollectLeaves(out);
}
