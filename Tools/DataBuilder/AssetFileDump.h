#pragma once
// Prints an asset file as the engine reads it: the header, the metadata the
// engine parsed (engine version, build target, type trees, external
// references), and every object with its fields. Fields are decoded through
// the stored type tree, or through the class code's own tree in files without
// type trees; every object of a class with code in this build is also read by
// the engine's object reader, and what that read reported is printed with it.
// A file the engine refuses is reported with the engine's own messages.
//
//   std::string text;
//   bool readable = databuilder::DumpAssetFile("level0", text);

#include <cstddef>
#include <string>

namespace databuilder
{
struct DumpOptions
{
    bool typeTrees = true;
    bool fields = true;
    // Array elements printed before the rest is summed up.
    size_t maximumArrayItems = 32;
    // Read as a built-in resource file (no version check, hidden objects).
    bool builtinResources = false;
};

// False when the engine refuses the file (the reasons are in out).
bool DumpAssetFile(const std::string& path, std::string& out, const DumpOptions& options = DumpOptions());
} // namespace databuilder
