// Compute shaders described to the data builder: kernels with their code
// from a file or given, and the records the player would refuse.

#include "Tools/DataBuilder/ComputeShaders/ComputeShaderDescription.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
using nlohmann::json;

// Each test works in a temporary folder holding one valid source file, Sum.comp. Load wraps a
// shader's JSON in a one-object description, builds it with that folder as base and returns the
// error text.
class ComputeShaderDescription : public testing::Test
{
protected:
    void SetUp() override
    {
        databuilder::InstallComputeShaderDescriptions();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a test loads it.
        std::ofstream(m_Folder / "Sum.comp") << "#version 430\nvoid main() {}\n";
    }
    void TearDown() override { std::filesystem::remove_all(m_Folder); }

    // The error text of loading a file holding the one described shader ("" when it loaded).
    std::string Load(const json& computeShader, const char* byteOrder = "little")
    {
        // In a braced list, json makes an object only when each element is a pair starting with a
        // string, so the single file and single object need their extra braces to become arrays.
        const json description = {
            {"files",
             {{{"path", "sharedassets0.assets"},
               {"byteOrder", byteOrder},
               {"objects", {{{"name", "sum"}, {"class", "ComputeShader"}, {"computeShader", computeShader}}}}}}}};
        databuilder::DataBuilder builder;
        builder.LoadDescription(description, m_Folder.string());
        return builder.GetErrorText();
    }

    // The process ID keeps test processes running side by side out of each other's folder.
    std::filesystem::path m_Folder =
        std::filesystem::temp_directory_path() / ("compute-description-" + std::to_string(::getpid()));
    // Members are initialised in declaration order, so this must stay below m_Folder; it makes the
    // folder before SetUp writes there.
    bool m_Made = std::filesystem::create_directories(m_Folder);
};

TEST_F(ComputeShaderDescription, KernelsTakeTheirCodeFromAFileOrTheDescription)
{
    const json shader = {
        {"kernels",
         {{{"name", "CSMain"},
           {"source", "Sum.comp"},
           {"cbs", {{{"name", "Params"}, {"bindPoint", 0}}}},
           {"outBuffers", {{{"name", "values"}, {"bindPoint", 1}}}}},
          {{"name", "Clear"}, {"code", "#version 430\nvoid main() {}\n"}, {"builtinSamplers", {{{"sampler", 2}, {"bindPoint", 3}}}}}}},
        {"constantBuffers",
         {{{"name", "Params"}, {"byteSize", 16}, {"params", {{{"name", "_Scale"}, {"offset", 0}}}}}}}};
    EXPECT_EQ(Load(shader), "");
    EXPECT_EQ(Load(shader, "big"), "");
}

TEST_F(ComputeShaderDescription, DescriptionsThePlayerWouldRefuseAreErrors)
{
    // Seventeen buffers of a modest 16 bytes make the count the reason for refusal; the 70000-byte
    // case tests size with a single buffer.
    json tooMany = json::array();
    for (int i = 0; i < 17; ++i)
        tooMany.push_back({{"name", "cb" + std::to_string(i)}, {"byteSize", 16}});
    const struct
    {
        json shader;
        const char* error;
    } cases[] = {
        {{{"constantBuffers", tooMany}}, "does not fit the player's tables"},
        {{{"constantBuffers", {{{"name", "big"}, {"byteSize", 70000}}}}}, "does not fit the player's tables"},
        {{{"kernels", {{{"name", "k"}, {"source", "Missing.comp"}}}}}, "cannot read"},
        {{{"kernels", {{{"name", "k"}}}}}, "exactly one of \"source\""},
        {{{"kernels", {{{"name", "k"}, {"code", ""}, {"inBuffers", {{{"bindPoint", 1}}}}}}}}, "\"name\" (a string) is missing"},
        {{{"kernel", json::array()}}, "no key 'kernel'"},
    };
    // The streamed message is evaluated only on failure, so the second Load costs nothing when a
    // case passes.
    for (const auto& c : cases)
        EXPECT_NE(Load(c.shader).find(c.error), std::string::npos) << c.shader.dump() << "\n" << Load(c.shader);
}
} // namespace
