#pragma once
// The scripting manager as the player has it: the object model and its
// manager table, the runtime loaded from a test data folder (the current
// folder), and a MonoManager made from code with the assembly names a test
// gives. Each test runs in a process of its own.

#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class ScriptingManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartObjectModel();
        InitializeManagerTableClassIDs();
        StartLogCapture();
    }

    void TearDown() override
    {
        // Objects go before the runtime, which their wrappers belong to.
        dynamic_array<Object*> objects;
        Object::FindAllDerivedObjectPointers(ClassID(Object), &objects, false);
        for (Object* object : objects)
            if (object != m_Manager)
                DestroyOneObject(object);
        if (m_Manager)
            DestroyOneObject(m_Manager);
    }

    // A data folder whose "Managed" holds the given assemblies, the runtime
    // loaded from it, and the folder made the current one.
    void StartRuntime(const std::vector<std::string>& managedAssemblies)
    {
        m_Data = std::make_unique<MonoTestDataFolder>(managedAssemblies);
        SetCurrentFolder(m_Data->Path().c_str());
        CollectStartupMessages();
        ConsoleCapture capture;
        ASSERT_TRUE(LoadMonoFromDataFolder());
    }

    MonoManager* MakeManager(const std::vector<std::string>& assemblyNames)
    {
        Object* object = Object::CreateByClassID(ClassID(MonoManager), 0, kMemBaseObject, kCreateObjectDefault);
        m_Manager = dynamic_object_cast<MonoManager>(object);
        EXPECT_NE(m_Manager, nullptr);
        m_Manager->Reset();
        MonoManager::AssemblyNames names;
        for (const std::string& name : assemblyNames)
            names.push_back(name.c_str());
        m_Manager->SetAssemblyNames(names);
        return m_Manager;
    }

    // The standard game: the engine assembly and Game.dll.
    MonoManager* StartGame(std::string* console = nullptr)
    {
        StartRuntime({ZARVO_ENGINE_ASSEMBLY, GAME_SCRIPTS_ASSEMBLY});
        MakeManager({"ZarvoEngine.dll", "", "Game.dll"});
        ConsoleCapture capture;
        m_Manager->ReloadAssembly();
        if (console)
            *console = capture.Stop();
        return m_Manager;
    }

    MonoClass* GameClass(const char* name, const char* nameSpace = "")
    {
        MonoClass* klass = m_Manager->GetMonoClass(name, nameSpace, "Game.dll");
        EXPECT_NE(klass, nullptr) << name;
        return klass;
    }

    static int ErrorCount(const std::string& needle)
    {
        int count = 0;
        for (const CapturedLogEntry& entry : CapturedLog())
            if (entry.type == LogType_Error && entry.text.find(needle) != std::string::npos)
                ++count;
        return count;
    }

    std::unique_ptr<MonoTestDataFolder> m_Data;
    MonoManager* m_Manager = nullptr;
};
