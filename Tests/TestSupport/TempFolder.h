#pragma once
// A fresh folder for a test, removed with everything in it when the helper
// goes (symbolic links are removed, never followed; read-only entries too).
//
//   TempFolder folder("registry");            // /tmp/zarvo-registry-XXXXXX
//   WriteTextFile(folder / "a.txt", "text");

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <string>

class TempFolder
{
public:
    // The folder is made in the system's temporary folder; its path is
    // canonical. A folder that cannot be made fails the test.
    explicit TempFolder(const char* tag = "test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }
    EngineString Engine(const std::string& name = "") const
    {
        return EngineString((name.empty() ? m_Path : m_Path + "/" + name).c_str());
    }

private:
    std::string m_Path;
};
