/*
 * Checks that ModuleVersionInfo gives a file without version data a plain negative answer, with
 * zero versions and empty texts, and does the same for a missing file and for an empty, null or
 * overlong name.
 */
#include "Runtime/PlayerShell/Diagnostics/ModuleVersionInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

TEST(ModuleVersionInfo, AFileWithoutVersionInformationIsInvalidWithEmptyTextsAndZeroVersions)
{
    const std::u16string longName(2000, u'x');
    const char16_t* names[] = {u"/proc/self/exe", u"/no/such/driver.dll", u"", nullptr, longName.c_str()};
    for (const char16_t* name : names)
    {
        ModuleVersionInfo info(name);
        EXPECT_FALSE(info.IsValid());
        const ModuleVersion file = info.GetFileVersion();
        const ModuleVersion product = info.GetProductVersion();
        EXPECT_EQ(file.major | file.minor | file.build | file.privatePart, 0);
        EXPECT_EQ(product.major | product.minor | product.build | product.privatePart, 0);
        char text[8];
        // Filled with 'z' first, so the comparison proves that all eight bytes are cleared, not
        // just the first.
        std::fill(text, text + sizeof(text), 'z');
        EXPECT_FALSE(info.GetCompanyName(text, sizeof(text)));
        EXPECT_EQ(std::string(text, sizeof(text)), std::string(sizeof(text), '\0'));
        EXPECT_FALSE(info.GetProductName(text, sizeof(text)));
        EXPECT_FALSE(info.GetFileDescription(text, sizeof(text)));
        EXPECT_FALSE(info.GetFileDescription(nullptr, 0));
    }
    // The file name is kept, cut to 1039 characters.
    ModuleVersionInfo longInfo(longName.c_str());
    // The 2000 characters are cut to one less than the capacity, which leaves room for the
    // terminator.
    EXPECT_EQ(std::u16string(longInfo.GetFileName()).size(), ModuleVersionInfo::kTextCapacity - 1);
    ModuleVersionInfo exe(u"/proc/self/exe");
    EXPECT_EQ(std::u16string(exe.GetFileName()), u"/proc/self/exe");
}
