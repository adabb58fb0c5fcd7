#include "Platform/Windows/WinKernel.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{
std::u16string ProfileWide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The file's text with its byte-order mark checked and dropped (ASCII content only).
std::string ReadProfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string raw = bytes.str();
    EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE");
    std::string text;
    for (size_t i = 2; i + 1 < raw.size(); i += 2)
        text.push_back(raw[i]);
    return text;
}

bool Write(const std::string& path, const char* section, const char* key, const char* value)
{
    const std::u16string s = section ? ProfileWide(section) : u"";
    const std::u16string k = key ? ProfileWide(key) : u"";
    const std::u16string v = value ? ProfileWide(value) : u"";
    return WritePrivateProfileStringW(section ? s.c_str() : nullptr, key ? k.c_str() : nullptr,
                                      value ? v.c_str() : nullptr, ProfileWide(path).c_str()) != FALSE;
}
} // namespace

TEST(WindowsProfileStrings, KeepsSectionsAndKeysInPlace)
{
    TempFolder folder("profile");
    const std::string path = folder / "report.ini";
    ASSERT_TRUE(Write(path, "First", "A", "1"));
    ASSERT_TRUE(Write(path, "Second", "B", "2"));
    // Names match without regard to case; a value is replaced where it stands.
    ASSERT_TRUE(Write(path, "first", "a", "one"));
    ASSERT_TRUE(Write(path, "First", "C", "3"));
    EXPECT_EQ(ReadProfile(path), "[First]\r\nA=one\r\nC=3\r\n\r\n[Second]\r\nB=2\r\n");

    // A null value removes the key, a null key the section; a null section only flushes.
    ASSERT_TRUE(Write(path, "First", "A", nullptr));
    ASSERT_TRUE(Write(path, "Second", nullptr, nullptr));
    ASSERT_TRUE(Write(path, nullptr, nullptr, nullptr));
    EXPECT_EQ(ReadProfile(path), "[First]\r\nC=3\r\n\r\n");

    // A folder where the file should be: the write fails.
    EXPECT_FALSE(Write(folder.Path(), "First", "A", "1"));
}
