/*
 * Makes a uniquely named folder and deletes its tree in the destructor; an empty m_Path means none
 * was made and leaves the destructor nothing to do.
 */
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TempFolder::TempFolder(const char* tag)
{
    // mkdtemp writes the chosen name over the X's, so the pattern must be a modifiable string.
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string("zarvo-") + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
    {
        ADD_FAILURE() << "could not make a temporary folder " << pattern;
        return;
    }
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(pattern, error);
    m_Path = error ? pattern : canonical.string();
}

TempFolder::~TempFolder()
{
    if (m_Path.empty())
        return;
    std::error_code ignored;
    // Write permission back, so that a test's read-only entries can go.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             m_Path, std::filesystem::directory_options::skip_permission_denied, ignored))
    {
        // Removing an entry needs write permission on its folder, not on the entry, so plain files
        // are left alone. Links are skipped because the change would reach their target.
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    // The iterator visits only what lies inside m_Path, so the folder itself is handled here.
    std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(m_Path, ignored);
}
