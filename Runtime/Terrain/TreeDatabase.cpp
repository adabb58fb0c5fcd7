/*
 * Keeps a terrain's placed trees and their prototypes consistent and builds the records the tree
 * renderers draw from. Edits to the instance list end in ValidateTrees, which clamps positions and
 * drops trees without a prototype, and then notify the owner's users with TreesChanged. Replacing
 * the prototype list validates the instances first, then refills each record from its prefab and
 * notifies once with FullRefresh. The records hold instance IDs of material copies they own, so a
 * record has to be released before it is dropped.
 */
#include "Runtime/Terrain/TreeDatabase.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainData.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace
{
void DestroyCopy(InstanceID& copy)
{
    // An ID of 0 means no copy. Clearing it afterwards lets the same slot be released or refilled
    // again without a second destroy.
    if (copy != 0)
        DestroyObjectByInstanceID(copy);
    copy = 0;
}

Material* CopyOf(const Material& material)
{
    return Material::CreateMaterialCopy(material, kHideAndDontSave);
}
} // namespace

// The record has no destructor that does this, so the copies outlive it unless this runs before it
// leaves the vector, as in RefreshPrototypes and the database's destructor.
void TreeDatabase::Prototype::Release()
{
    for (InstanceID& copy : materials)
        DestroyCopy(copy);
    for (InstanceID& copy : billboardMaterials)
        DestroyCopy(copy);
}

bool TreeDatabase::Prototype::SetupMaterial(int index, Material& material)
{
    // An index without a slot counts as success, so the caller logs no shader warning for it. Set
    // must therefore size the arrays before it calls this.
    if (index < 0 || size_t(index) >= materials.size())
        return true;
    static const FastPropertyName kColor("_Color");
    static const FastPropertyName kCutoff("_Cutoff");
    colors[size_t(index)] = material.HasProperty(kColor) ? material.GetColor(kColor) : ColorRGBAf(1, 1, 1, 1);
    // Stored as half over the cutoff, which the imposter pass hands to _HalfOverCutoff: a cutoff
    // of 0.25 gives 2, and 0.5 gives 1, the same as a material without the property.
    cutoffFactors[size_t(index)] = material.HasProperty(kCutoff) ? 0.5f / material.GetFloat(kCutoff) : 1.0f;
    // The slot may still hold the copy of an earlier refresh, so that one goes first. If the new
    // copy can't be made, the slot stays 0.
    DestroyCopy(materials[size_t(index)]);
    if (Material* copy = CopyOf(material))
        materials[size_t(index)] = copy->GetInstanceID();
    DestroyCopy(billboardMaterials[size_t(index)]);
    Material* billboard = CopyOf(material);
    if (billboard)
        billboardMaterials[size_t(index)] = billboard->GetInstanceID();
    // The dependency is looked up on the source's shader. Without one the billboard copy still
    // exists but keeps the source's shader, and false only leads to the caller's warning.
    Shader* shader = material.GetShader();
    Shader* billboardShader = shader ? shader->GetDependency("BillboardShader") : nullptr;
    if (!billboardShader)
        return false;
    if (billboard)
        billboard->SetShader(billboardShader);
    return true;
}

void TreeDatabase::Prototype::Set(const TreePrototype& source, const TerrainData& data)
{
    prefab = source.prefab;
    GameObject* object = source.prefab;
    if (!object)
    {
        ErrorStringObject(Format("A tree couldn't be loaded because the prefab is missing.\nPlease select any instance "
                                 "of the %s asset in a scene and make it reference only tree prefabs that exist.",
                                 data.GetName())
                              .c_str(),
                          data.GetInstanceID());
        return;
    }
    const std::string name = object->GetName();
    MeshFilter* filter = object->QueryComponent<MeshFilter>();
    Renderer* renderer = object->QueryComponent<Renderer>();
    Mesh* treeMesh = filter ? filter->GetSharedMesh() : nullptr;
    if (!treeMesh || !renderer)
    {
        WarningStringObject(
            ("The tree " + name + " couldn't be instanced because the prefab contains no valid mesh renderer").c_str(),
            object->GetInstanceID());
        return;
    }
    mesh = treeMesh;
    const int count = renderer->GetMaterialCount();
    // All sources are resolved before any copy is touched, so a missing material returns with the
    // record's existing copies still in place.
    std::vector<Material*> sources;
    for (int i = 0; i < count; ++i)
    {
        Material* material = PPtr<Material>::DereferenceChecked(renderer->GetMaterial(i));
        if (!material)
        {
            WarningStringObject(
                ("The tree " + name + " couldn't be instanced because one of the materials is missing").c_str(),
                object->GetInstanceID());
            return;
        }
        sources.push_back(material);
    }
    // Copies of materials the new size drops go with them.
    for (size_t i = size_t(count); i < materials.size(); ++i)
    {
        DestroyCopy(materials[i]);
        DestroyCopy(billboardMaterials[i]);
    }
    // Slots that remain keep their old IDs for SetupMaterial to destroy, and new slots start at 0.
    // The four arrays stay equally long, one entry per renderer material.
    materials.resize(size_t(count), 0);
    billboardMaterials.resize(size_t(count), 0);
    colors.resize(size_t(count), ColorRGBAf(1, 1, 1, 1));
    cutoffFactors.resize(size_t(count), 1.0f);
    for (int i = 0; i < count; ++i)
        if (!SetupMaterial(i, *sources[size_t(i)]))
            WarningStringObject(("The tree " + name +
                                 " must use the Nature/Soft Occlusion shader. Otherwise billboarding/lighting will not "
                                 "work correctly.")
                                    .c_str(),
                                object->GetInstanceID());

    bounds = treeMesh->GetBounds();
    const Vector3f lo = bounds.GetMin();
    const Vector3f hi = bounds.GetMax();
    // Top and height differ when the mesh doesn't start at y = 0: bounds from -1 to 9 give a top
    // of 9 and a height of 10.
    treeTop = hi.y;
    treeHeight = 2 * bounds.GetExtent().y;
    // The width is measured from the mesh's own vertical axis, not from the centre of its bounds,
    // because the imposter camera aims at x = z = 0. With x from -2 to 1 and z within 1.5 the
    // farthest side is 2, so the width is 3.8; at height 10 the aspect is 0.38.
    treeWidth = 1.9f * std::max({std::fabs(lo.x), std::fabs(hi.x), std::fabs(lo.z), std::fabs(hi.z)});
    aspect = treeWidth / treeHeight;
    bendFactor = source.bendFactor;
}

TreeDatabase::TreeDatabase(TerrainData& owner) : m_Owner(owner) {}

TreeDatabase::~TreeDatabase()
{
    for (Prototype& prototype : m_Prototypes)
        prototype.Release();
}

// Compacts the list in place and keeps the order of the trees that stay. It doesn't notify the
// users; callers do that once their whole change is done.
void TreeDatabase::ValidateTrees()
{
    const int count = int(m_TreePrototypes.size());
    // A set, so that a thousand trees with the same bad index log one error instead of a thousand.
    std::set<int> removed;
    size_t kept = 0;
    for (size_t i = 0; i < m_Instances.size(); ++i)
    {
        TreeInstance& tree = m_Instances[i];
        // NaN goes to 0 with the rest of what lies outside.
        auto clamp01 = [](float v) { return v >= 0 ? std::min(v, 1.0f) : 0.0f; };
        tree.position = Vector3f(clamp01(tree.position.x), clamp01(tree.position.y), clamp01(tree.position.z));
        if (tree.index < 0 || tree.index >= count)
        {
            removed.insert(tree.index);
            continue;
        }
        // kept never runs ahead of i, so no unread tree is overwritten.
        m_Instances[kept++] = tree;
    }
    m_Instances.resize(kept);
    for (int index : removed)
        ErrorStringObject(Format("Tree removed: invalid prototype index %d", index).c_str(), m_Owner.GetInstanceID());
}

// The mutable GetInstances() neither checks nor notifies; this does both for edits made through
// it.
void TreeDatabase::ValidateTreesAndNotify()
{
    ValidateTrees();
    m_Owner.UpdateUsers(TreesChanged);
}

float TreeDatabase::GroundHeight(const TreeInstance& tree) const
{
    const Heightmap& heightmap = m_Owner.GetHeightmap();
    const float height = heightmap.GetSize().y;
    // Heights are stored as a fraction of the terrain's height: ground at 150 on a terrain 600
    // high gives 0.25. A terrain of height 0 gives 0 instead of a division by zero.
    return height != 0 ? heightmap.GetInterpolatedHeight(tree.position.x, tree.position.z) / height : 0.0f;
}

void TreeDatabase::RecalculateTreePositions()
{
    for (TreeInstance& tree : m_Instances)
        tree.position.y = GroundHeight(tree);
    ValidateTrees();
    m_Owner.UpdateUsers(TreesChanged);
}

bool TreeDatabase::AddTree(const TreeInstance& tree)
{
    if (tree.index < 0 || tree.index >= int(m_TreePrototypes.size()))
    {
        ErrorStringObject(Format("Cannot add tree instance: invalid prototype index %d", tree.index).c_str(),
                          m_Owner.GetInstanceID());
        return false;
    }
    // The new tree goes to the end and ValidateTrees keeps the order, so it is still the last one
    // when the users hear of it, which is the tree TreeBinaryTree::InsertLastTree adds.
    m_Instances.push_back(tree);
    m_Instances.back().position.y = GroundHeight(tree);
    ValidateTrees();
    m_Owner.UpdateUsers(TreesChanged);
    return true;
}

int TreeDatabase::RemoveTrees(const Vector2f& centre, float radius, int prototype)
{
    const float limit = radius * radius;
    size_t kept = 0;
    for (size_t i = 0; i < m_Instances.size(); ++i)
    {
        const TreeInstance& tree = m_Instances[i];
        const float dx = tree.position.x - centre.x;
        const float dz = tree.position.z - centre.y;
        const bool matches = prototype == -1 || tree.index == prototype;
        // Squared distances avoid a root, and the rim counts as inside. With radius 0.01, a tree
        // off by 0.003 in x and 0.004 in z has 0.000025 against 0.0001 and goes. The centre's y
        // holds the z coordinate.
        if (matches && dx * dx + dz * dz <= limit)
            continue;
        m_Instances[kept++] = tree;
    }
    const int removed = int(m_Instances.size() - kept);
    m_Instances.resize(kept);
    // Nothing removed means no notification, so users don't rebuild for a brush stroke that hit no
    // tree.
    if (removed != 0)
    {
        ValidateTrees();
        m_Owner.UpdateUsers(TreesChanged);
    }
    return removed;
}

void TreeDatabase::SetTreePrototypes(const std::vector<TreePrototype>& prototypes)
{
    m_TreePrototypes = prototypes;
    // Runs after the new list is in place, since indices are checked against its size, and before
    // RefreshPrototypes notifies, so users don't see a tree whose prototype is gone.
    ValidateTrees();
    RefreshPrototypes();
}

void TreeDatabase::RefreshPrototypes()
{
    // Records beyond the new size must give up their copies before the resize destroys the only
    // IDs that lead to them.
    for (size_t i = m_TreePrototypes.size(); i < m_Prototypes.size(); ++i)
        m_Prototypes[i].Release();
    m_Prototypes.resize(m_TreePrototypes.size());
    for (size_t i = 0; i < m_Prototypes.size(); ++i)
        m_Prototypes[i].Set(m_TreePrototypes[i], m_Owner);
    m_Owner.UpdateUsers(FullRefresh);
}

// Changes neither list and ignores the index; a call only logs the error.
void TreeDatabase::RemoveTreePrototype(int)
{
    ErrorStringObject("only implemented in editor", m_Owner.GetInstanceID());
}
