#pragma once
// TreeDatabase: the trees of a TerrainData: prototypes (a prefab with a mesh
// and materials each) and placed instances (normalised positions). It keeps
// every instance inside the terrain and pointing at a prototype, stands
// trees on the heights, and turns each prototype into the run-time record the
// tree renderers draw from (hidden copies of the prefab's materials, the mesh
// bounds' measures).
//
//   TreeInstance tree;
//   tree.position = Vector3f(0.5f, 0, 0.25f);   // y is replaced by the ground's
//   trees.AddTree(tree);
//   trees.RemoveTrees(Vector2f(0.5f, 0.25f), 0.01f, -1);
//
// Every change tells the data's users ("OnTerrainChanged"). Main thread only.

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Terrain/TerrainRecords.h"

#include <vector>

class GameObject;
class Material;
class Mesh;
class TerrainData;

class TreeDatabase
{
public:
    // The run-time record of one prototype.
    struct Prototype
    {
        PPtr<GameObject> prefab;
        PPtr<Mesh> mesh;
        std::vector<float> cutoffFactors;
        // Hidden, unsaved copies, owned by the record (instance IDs).
        std::vector<InstanceID> materials;
        std::vector<ColorRGBAf> colors;
        std::vector<InstanceID> billboardMaterials;
        float treeHeight = 1;
        float treeTop = 1;
        float treeWidth = 1;
        float aspect = 1;
        AABB bounds = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
        float bendFactor = 0;

        // Fills the record from the prototype, with the user's warnings for an unusable prefab.
        void Set(const TreePrototype& source, const TerrainData& data);
        // False when the material's shader has no "BillboardShader" dependency.
        bool SetupMaterial(int index, Material& material);
        // Destroys the material copies.
        void Release();
    };

    explicit TreeDatabase(TerrainData& owner);
    ~TreeDatabase();
    TreeDatabase(const TreeDatabase&) = delete;
    TreeDatabase& operator=(const TreeDatabase&) = delete;

    std::vector<TreePrototype>& GetTreePrototypes() { return m_TreePrototypes; }
    const std::vector<TreePrototype>& GetTreePrototypes() const { return m_TreePrototypes; }
    std::vector<TreeInstance>& GetInstances() { return m_Instances; }
    const std::vector<TreeInstance>& GetInstances() const { return m_Instances; }
    const std::vector<Prototype>& GetPrototypes() const { return m_Prototypes; }
    TerrainData& GetOwner() const { return m_Owner; }

    // Positions clamped to 0..1; instances of a missing prototype removed, each index reported once.
    void ValidateTrees();
    void ValidateTreesAndNotify();
    // Every tree stood on the heights again.
    void RecalculateTreePositions();
    // Appended on the heights; false, logged, for a prototype index out of range.
    bool AddTree(const TreeInstance& tree);
    // The trees of the prototype (-1: any) within radius of centre (normalised x, z); how many went.
    int RemoveTrees(const Vector2f& centre, float radius, int prototype);
    void SetTreePrototypes(const std::vector<TreePrototype>& prototypes);
    void RefreshPrototypes();
    // Only an editor removes prototypes.
    void RemoveTreePrototype(int index);

private:
    float GroundHeight(const TreeInstance& tree) const;

    TerrainData& m_Owner;
    std::vector<TreePrototype> m_TreePrototypes;
    std::vector<TreeInstance> m_Instances;
    std::vector<Prototype> m_Prototypes;
};
