#pragma once
// A registry of the test's own: the user's configuration folder is a fresh
// temporary folder, and the machine-wide hives can be given content written
// through the user's hive of another store.

#include "Platform/Windows/WinReg.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

class RegistryFixture : public ::testing::Test
{
protected:
    void SetUp() override { UseUserStore("user"); }
    void TearDown() override
    {
        RegistrySetReadOnlyHiveFolder(HKEY_LOCAL_MACHINE, nullptr);
        RegistrySetReadOnlyHiveFolder(HKEY_CLASSES_ROOT, nullptr);
    }

    void UseUserStore(const std::string& name)
    {
        m_UserConfig = m_Folder / name;
        setenv("XDG_CONFIG_HOME", m_UserConfig.c_str(), 1);
    }
    std::string UserHiveFolder() const { return m_UserConfig + "/zarvo-registry/HKEY_CURRENT_USER"; }

    // Fills a read-only hive: what write puts in the current user's hive of a
    // store of its own becomes that hive's content.
    void FillReadOnlyHive(HKEY hive, const std::string& name, const std::function<void()>& write)
    {
        const std::string previous = m_UserConfig;
        m_UserConfig = m_Folder / name;
        setenv("XDG_CONFIG_HOME", m_UserConfig.c_str(), 1);
        write();
        ASSERT_TRUE(RegistrySetReadOnlyHiveFolder(hive, UserHiveFolder().c_str()));
        m_UserConfig = previous;
        setenv("XDG_CONFIG_HOME", m_UserConfig.c_str(), 1);
    }

    static void WriteValue(HKEY hive, const char* subKey, const char* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(hive, subKey, &key), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void WriteText(HKEY hive, const char* subKey, const char* name, const std::string& text, DWORD type = REG_SZ)
    {
        WriteValue(hive, subKey, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
    static void WriteDword(HKEY hive, const char* subKey, const char* name, DWORD value)
    {
        WriteValue(hive, subKey, name, REG_DWORD, &value, sizeof(value));
    }

    TempFolder m_Folder;
    std::string m_UserConfig;
};
