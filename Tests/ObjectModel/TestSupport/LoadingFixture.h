#pragma once
// The engine as far as loading needs it: object model, manager-table class
// IDs, the object store, a log capture and a fresh folder for the asset files
// a test makes with the data builder. Files are opened by name through path
// remaps, as the player opens the files of its data folder.

#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/ObjectModel/TestSupport/FinishLoadingLog.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>

class LoadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartObjectModel();
        InitializeManagerTableClassIDs();
        StartLogCapture();
        CreateObjectStore();
    }
    void TearDown() override
    {
        DestroyAllLiveObjects();
        DestroyObjectStore();
    }

    ObjectStore& Store() { return *GetObjectStore(); }

    // Writes the builder's file into the test's folder and lets the store open it under its name.
    void WriteFile(databuilder::DataBuilder& builder, const std::string& name)
    {
        ASSERT_TRUE(builder.WriteFile(name, m_Folder / name)) << builder.GetErrorText();
        Store().SetPathRemap(EngineString(name.c_str()), EngineString((m_Folder / name).c_str()));
    }

public:
    // Textures named "tex<path ID>" under path IDs 1 to count.
    static void AddTextures(databuilder::DataBuilder& builder, const std::string& file, int count)
    {
        for (int pathID = 1; pathID <= count; ++pathID)
            builder.AddObject(file, "", "Texture2D", {{"m_Name", "tex" + std::to_string(pathID)}});
    }

protected:
    TempFolder m_Folder;
};

// Runs a function on an engine thread (its own temp memory, like the loading thread).
class EngineTestThread
{
public:
    explicit EngineTestThread(std::function<void()> body) : m_Body(std::move(body))
    {
        m_Thread.SetName("ZarvoTestLoader");
        m_Thread.Run(&Entry, this);
    }
    ~EngineTestThread() { Join(); }
    EngineTestThread(const EngineTestThread&) = delete;
    EngineTestThread& operator=(const EngineTestThread&) = delete;

    void Join() { m_Thread.WaitForExit(false); }
    bool IsRunning() const { return m_Thread.IsRunning(); }

private:
    static void* Entry(void* self)
    {
        static_cast<EngineTestThread*>(self)->m_Body();
        return nullptr;
    }

    std::function<void()> m_Body;
    Thread m_Thread;
};
