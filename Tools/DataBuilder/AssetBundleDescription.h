#pragma once
// An asset bundle the data builder packs: files of the description written
// into one streamed web file instead of the data folder, with an AssetBundle
// object at path ID 1 of the first file naming the assets by lower-case path.
// Each asset's preload run is the asset and every object of the bundle's files
// it reaches through references, in file and path-ID order.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace databuilder
{
struct AssetBundleAsset
{
    // The container key; stored in lower case.
    std::string path;
    // The builder name of the object.
    std::string object;
};

struct AssetBundleDescription
{
    // Where the bundle file is written, relative to the data folder.
    std::string path;
    // "ZarvoWeb" (LZMA) when true, else "ZarvoRaw".
    bool compressed = false;
    // Described files packed into it, in order; the first name begins with "CAB", "CustomAssetBundle" or "BuildPlayer-".
    std::vector<std::string> files;
    std::vector<AssetBundleAsset> assets;
    // The builder name of the main asset; none when empty.
    std::string mainAsset;
    // False leaves the AssetBundle object out (a bundle of an older build).
    bool bundleObject = true;
    std::uint32_t runtimeCompatibility = 1;
    // Engine class ID and serialization hash the bundle claims to be built with.
    std::vector<std::pair<int, std::uint32_t>> classes;
    // Script hashes stored instead of the compiled classes' own, by class name.
    std::map<std::string, std::uint32_t> scriptHashes;
};
} // namespace databuilder
