#include "Tools/DataBuilder/BuiltinResourceFiles.h"

#include "Tools/DataBuilder/DataBuilder.h"

#include <string>

namespace databuilder
{
const char* const kDefaultResourcesFile = "Resources/zarvo default resources";
const char* const kBuiltinExtraResourcesFile = "Resources/zarvo_builtin_extra";

void AddBuiltinResourceFiles(DataBuilder& builder)
{
    AssetFileOptions options;
    options.typeTrees = false;
    for (const char* path : {kDefaultResourcesFile, kBuiltinExtraResourcesFile})
        if (!builder.FindFile(path))
        {
            builder.AddFile(path, options);
            if (std::string(path) == kDefaultResourcesFile && GetDataFolderHooks().addBuiltinMeshes)
                GetDataFolderHooks().addBuiltinMeshes(builder, path);
        }
}
} // namespace databuilder
