#pragma once
// A game's data folder made by the data builder in a temporary folder, and an
// engine started on it as the player starts it. The registry is a fresh one in
// the same folder. Each test runs in a process of its own.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/TempFolder.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The live font of that name, or null: the tests' levels and shared assets hold fonts as plain named assets.
Object* FindNamedAsset(const char* name);

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // mainData with player, build (levels "Assets/Intro.scene", "Assets/A.scene",
    // "Assets/B.scene", "Assets/C.scene"), quality and time settings, and the
    // built-in resource files. qualityFields replace the quality settings' defaults.
    void AddMainData(databuilder::DataBuilder& builder, const nlohmann::json& qualityFields = nlohmann::json::object());
    // Writes the folder and starts the engine on it without graphics.
    bool WriteAndStart(databuilder::DataBuilder& builder);

    TempFolder m_Folder{"engine"};
    std::string folder = m_Folder.Path();
};
