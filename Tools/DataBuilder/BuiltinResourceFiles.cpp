#include "Tools/DataBuilder/BuiltinResourceFiles.h"

#include "Tools/DataBuilder/DataBuilder.h"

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
            builder.AddFile(path, options);
}
} // namespace databuilder
