#pragma once
// The records a TerrainData stores (splat layers, detail layers and patches,
// tree prototypes and placed trees) and the change flags it sends its users
// with "OnTerrainChanged". Each record has its stored layout in its Transfer.

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Scene/Settings/TableClassReference.h"

#include <cstdint>
#include <vector>

class GameObject;

// Whether the reference's object is there or can be loaded (any thread).
bool TerrainReferenceResolves(InstanceID instanceID);

// What changed, as the users of a TerrainData are told; each sender sends one.
enum TerrainChangedFlags
{
    HeightsChanged = 1,
    TreesChanged = 2,
    HeightsChangedLODDeferred = 4,
    FullRefresh = 8,
    DetailLayersChanged = 16,
    DataDestroyed = 256,
};

struct SplatPrototype
{
    TableClassPPtr<ClassID(Texture2D)> texture;
    TableClassPPtr<ClassID(Texture2D)> normalMap;
    Vector2f tileSize = Vector2f(15, 15);
    Vector2f tileOffset = Vector2f(0, 0);

    static const char* GetTypeString() { return "SplatPrototype"; }
    static constexpr bool MightContainPPtr() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(texture, "texture");
        transfer.Transfer(normalMap, "normalMap");
        transfer.Transfer(tileSize, "tileSize");
        transfer.Transfer(tileOffset, "tileOffset");
    }
};

struct DetailPrototype
{
    PPtr<GameObject> prototype;
    TableClassPPtr<ClassID(Texture2D)> prototypeTexture;
    float minWidth = 1;
    float maxWidth = 2;
    float minHeight = 1;
    float maxHeight = 2;
    float noiseSpread = 10;
    float bendFactor = 1;
    ColorRGBAf healthyColor = ColorRGBAf(67 / 255.0f, 249 / 255.0f, 42 / 255.0f, 1);
    ColorRGBAf dryColor = ColorRGBAf(205 / 255.0f, 188 / 255.0f, 26 / 255.0f, 1);
    float lightmapFactor = 1;
    int renderMode = 2;
    int usePrototypeMesh = 0;

    // Run time only: the template each object of the layer copies, its UVs
    // already in the detail atlas. Usable when it has vertices.
    std::vector<Vector3f> templateVertices;
    std::vector<Vector3f> templateNormals;
    std::vector<Vector2f> templateUVs;
    std::vector<ColorRGBA32> templateColors;
    std::vector<std::uint16_t> templateTriangles;

    static const char* GetTypeString() { return "DetailPrototype"; }
    static constexpr bool MightContainPPtr() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(prototype, "prototype");
        transfer.Transfer(prototypeTexture, "prototypeTexture");
        transfer.Transfer(minWidth, "minWidth");
        transfer.Transfer(maxWidth, "maxWidth");
        transfer.Transfer(minHeight, "minHeight");
        transfer.Transfer(maxHeight, "maxHeight");
        transfer.Transfer(noiseSpread, "noiseSpread");
        transfer.Transfer(bendFactor, "bendFactor");
        transfer.Transfer(healthyColor, "healthyColor");
        transfer.Transfer(dryColor, "dryColor");
        transfer.Transfer(lightmapFactor, "lightmapFactor");
        transfer.Transfer(renderMode, "renderMode");
        transfer.Transfer(usePrototypeMesh, "usePrototypeMesh");
        // Records of version 1 drew their prototype's mesh whenever they had one.
        if constexpr (TransferFunction::IsSafeBinaryRead())
            if (transfer.IsOldVersion(1))
                usePrototypeMesh = TerrainReferenceResolves(prototype.GetInstanceID()) ? 1 : 0;
    }
};

struct DetailPatch
{
    AABB bounds;
    std::vector<std::uint8_t> layerIndices;
    std::vector<std::uint8_t> numberOfObjects;
    // Run time only: the patch's mesh must be made again.
    bool dirty = false;

    static const char* GetTypeString() { return "DetailPatch"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(bounds, "bounds");
        transfer.Transfer(layerIndices, "layerIndices");
        transfer.Align();
        transfer.Transfer(numberOfObjects, "numberOfObjects");
        transfer.Align();
    }
};

struct TreePrototype
{
    PPtr<GameObject> prefab;
    float bendFactor = 1;

    static const char* GetTypeString() { return "TreePrototype"; }
    static constexpr bool MightContainPPtr() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(prefab, "prefab");
        transfer.Transfer(bendFactor, "bendFactor");
    }
};

// A placed tree: its position normalised to the terrain (0..1 on each axis).
struct TreeInstance
{
    Vector3f position = Vector3f(0, 0, 0);
    float widthScale = 1;
    float heightScale = 1;
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    ColorRGBA32 lightmapColor = ColorRGBA32(255, 255, 255, 255);
    int index = 0;
    // Run time only: the distance tree culling sorts by.
    float temporaryDistance = 0;

    static const char* GetTypeString() { return "TreeInstance"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(position, "position");
        transfer.Transfer(widthScale, "widthScale");
        transfer.Transfer(heightScale, "heightScale");
        transfer.Transfer(color, "color");
        transfer.Transfer(lightmapColor, "lightmapColor");
        transfer.Transfer(index, "index");
    }
};
