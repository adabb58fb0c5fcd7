// The type table of a compiled assembly, as the data builder checks script classes against it.

#include "Tests/DataBuilder/DataBuilderTestSupport.h"
#include "Tools/DataBuilder/AssemblyTypeNames.h"

#include <fstream>
#include <sstream>

namespace
{
// Both parts must match exactly, so a type of the same name in another namespace does not count.
bool Defines(const std::vector<databuilder::AssemblyTypeName>& types, const char* nameSpace, const char* name)
{
    for (const databuilder::AssemblyTypeName& type : types)
        if (type.nameSpace == nameSpace && type.name == name)
            return true;
    return false;
}
} // namespace

TEST_F(DataBuilderTest, AnAssemblysTypesAreReadAndADamagedOneIsRefusedWithoutReadingPastItsEnd)
{
    std::vector<databuilder::AssemblyTypeName> types;
    std::string error;
    ASSERT_TRUE(databuilder::ReadAssemblyTypeNames(ZARVO_ENGINE_ASSEMBLY, types, &error)) << error;
    EXPECT_TRUE(Defines(types, "ZarvoEngine", "MonoBehaviour"));
    EXPECT_TRUE(Defines(types, "ZarvoEngine", "Transform"));
    // Shows that the two hits above do not come from a table that matches anything.
    EXPECT_FALSE(Defines(types, "ZarvoEngine", "NoSuchType"));

    std::ifstream file(ZARVO_ENGINE_ASSEMBLY, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    const std::string assembly = contents.str();
    // Cut short anywhere, or with a header word smashed: refused or read, never
    // a read outside the file (the sanitizers watch).
    for (size_t cut = 0; cut < assembly.size(); cut += assembly.size() / 97 + 1)
    {
        // The step of size / 97 + 1 keeps this to at most 97 cuts whatever the size, and the added
        // 1 keeps the step from being zero. For 970000 bytes it is 10001, with the last cut at
        // 960096.
        WriteText("cut.dll", assembly.substr(0, cut));
        std::vector<databuilder::AssemblyTypeName> ignored;
        databuilder::ReadAssemblyTypeNames(PathOf("cut.dll"), ignored, nullptr);
    }
    for (size_t at = 0; at < 512 && at + 4 <= assembly.size(); at += 4)
    {
        std::string smashed = assembly;
        // Read as a little-endian word this is 0x7FFFFFFF, the largest signed 32-bit value, so an
        // offset or count replaced by it points far past the end. Four bytes replace four, and the
        // file keeps its length.
        smashed.replace(at, 4, "\xff\xff\xff\x7f");
        WriteText("smashed.dll", smashed);
        std::vector<databuilder::AssemblyTypeName> ignored;
        // The result is not checked, because some words do not matter to the reader and such a
        // file may still be read.
        databuilder::ReadAssemblyTypeNames(PathOf("smashed.dll"), ignored, nullptr);
    }
    WriteText("text.dll", "not an assembly");
    EXPECT_FALSE(databuilder::ReadAssemblyTypeNames(PathOf("text.dll"), types, &error));
    EXPECT_NE(error.find("is not a readable assembly (no PE header)"), std::string::npos) << error;
}
