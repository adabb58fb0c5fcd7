#pragma once
// A temporary data folder with an object store over it, and helpers to write
// files into it with the data builder or by hand.

#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/TypeNodeFactory.h"
#include "Tests/ObjectModel/TestSupport/TestDataFolder.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using nlohmann::json;

class AssetFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartObjectModel();
        StartLogCapture();
        m_Folder = UseAsDataFolder(m_Data);
        ASSERT_FALSE(m_Folder.empty());
        CreateObjectStore();
    }
    void TearDown() override
    {
        DestroyLiveObjectsAndStore();
    }

    ObjectStore& Store() { return *GetObjectStore(); }
    std::string PathOf(const std::string& name) const { return m_Folder + "/" + name; }

    // Writes every file of the builder into the data folder; fails the test on errors.
    void WriteAll(databuilder::DataBuilder& builder)
    {
        ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();
    }
    std::vector<UInt8> Build(databuilder::DataBuilder& builder, const std::string& file,
                             databuilder::AssetFileLayout* layout = nullptr)
    {
        std::vector<UInt8> bytes;
        EXPECT_TRUE(builder.BuildFile(file, bytes, layout)) << builder.GetErrorText();
        return bytes;
    }
    void WriteRaw(const std::string& name, const std::vector<UInt8>& bytes)
    {
        std::ofstream stream(PathOf(name), std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Opens bytes as a stream named name; whether the store accepted it.
    bool Open(const std::string& name, const std::vector<UInt8>& bytes)
    {
        WriteRaw(name, bytes);
        return Store().LoadStream(name.c_str(), PathOf(name).c_str());
    }
    template <class T>
    T* Load(const std::string& file, SInt32 pathID)
    {
        return dynamic_object_cast<T>(
            PPtr<Object>::Dereference(Store().GetInstanceIDFor(file.c_str(), pathID)));
    }

    TempFolder m_Data{"assetfile"};
    std::string m_Folder;
};
