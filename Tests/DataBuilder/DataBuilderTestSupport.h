/*
 * Gives each data builder test a running engine, an empty log capture and a temporary data folder.
 * SetUp starts the engine before it makes the folder, and TearDown destroys the live objects and
 * the object store, so a test may create both freely. File helpers work in binary, which keeps
 * bytes unchanged.
 */
#pragma once
// A temporary folder and log capture for the data builder's tests.

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tests/ObjectModel/TestSupport/TestDataFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using nlohmann::json;

class DataBuilderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        databuilder::StartEngineForDataBuilder();
        StartLogCapture();
        m_Folder = UseAsDataFolder(m_Data);
        // A fatal failure in SetUp makes gtest skip the test body, so tests may rely on a folder
        // name.
        ASSERT_FALSE(m_Folder.empty());
    }
    void TearDown() override
    {
        DestroyLiveObjectsAndStore();
    }

    std::string PathOf(const std::string& name) const { return m_Folder + "/" + name; }
    std::vector<UInt8> ReadFile(const std::string& path) const
    {
        std::ifstream stream(path, std::ios::binary);
        // A file that cannot be opened gives an empty list, so callers check the size or content.
        return std::vector<UInt8>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    void WriteText(const std::string& name, const std::string& text) const
    {
        std::ofstream stream(PathOf(name), std::ios::binary | std::ios::trunc);
        stream << text;
    }

    TempFolder m_Data{"databuilder"};
    std::string m_Folder;
};
