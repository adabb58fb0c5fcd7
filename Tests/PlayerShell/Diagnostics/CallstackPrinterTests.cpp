// The call-stack printer: libdw's entry points, the modules registered one
// at a time from the loader's list or the maps, their file versions, and a
// printed stack naming the function it runs in.

#include "Runtime/PlayerShell/Diagnostics/CallstackPrinter.h"

#include "Platform/Windows/WinDbgHelp.h"
#include "Tests/TestSupport/TempFolder.h"

#include "Tests/TestSupport/InChildProcess.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
// Gathers all that the printer emits into one string. Nothing is added between pieces, so the line
// breaks ModuleLine splits on come from the printer itself.
class RecordingPrinter : public CallstackPrinter
{
public:
    explicit RecordingPrinter(int options = kOptionAll) : CallstackPrinter(options, nullptr) {}
    std::string text;

protected:
    void Output(const char* line) override { text += line; }
};

class CallstackPrinterTest : public ::testing::Test
{
protected:
    // These overrides outlast a single printer. Clearing them here also covers a test whose body
    // returned early on a failed ASSERT.
    void TearDown() override
    {
        DbgHelpLoader::SetModuleListDisabledForTests(false);
        SetMappedModulesSourceForTests(nullptr);
        SymHideEntryPointForTests(nullptr);
    }

    // The line a module's report starts with, up to the end of its line.
    static std::string ModuleLine(const std::string& text, const std::string& pathPart)
    {
        std::istringstream lines(text);
        std::string line;
        // The first line holding both texts wins. Asking for "SymType:" as well passes over other
        // lines that merely mention the path, such as an error report. With no match the result is
        // empty, which callers test for.
        while (std::getline(lines, line))
            if (line.find(pathPart) != std::string::npos && line.find("SymType:") != std::string::npos)
                return line;
        return std::string();
    }

    // libz's own version, from the name of the file its soname links to.
    static std::string LibzVersion(std::string& path)
    {
        // The handle is left open so that libz is still among the loaded modules when the printer
        // lists them.
        void* libz = dlopen("libz.so.1", RTLD_NOW);
        if (!libz)
            return std::string();
        Dl_info info{};
        // Looks up which shared object holds the address of zlibVersion, which gives the path the
        // loader really used.
        dladdr(dlsym(libz, "zlibVersion"), &info);
        // Filled in before the version is read, so the caller can show the path when reading
        // fails.
        path = info.dli_fname ? info.dli_fname : "";
        uint16_t version[4];
        if (!ReadModuleFileVersion(path.c_str(), version))
            return std::string();
        return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) +
               "." + std::to_string(version[3]);
    }
};

// Stays out of line so the printed stack has a frame of its own name.
__attribute__((noinline)) bool PrintFromHere(RecordingPrinter& printer)
{
    return printer.PrintCallstack(nullptr);
}
} // namespace

TEST_F(CallstackPrinterTest, ModulesFromTheLoadersListCarryTheirFileVersionsAndTheStackNamesItsFunctions)
{
    InChildProcess([&] {
        std::string libzPath;
        // Has to run before LoadSymbolModules, since this call is what makes sure libz is loaded.
        const std::string version = LibzVersion(libzPath);
        ASSERT_FALSE(version.empty()) << libzPath;
        RecordingPrinter printer;
        ASSERT_TRUE(printer.LoadSymbolModules());
        EXPECT_NE(printer.text.find("SymInit: Symbol-SearchPath: '"), std::string::npos) << printer.text;
        const std::string line = ModuleLine(printer.text, "libz.so");
        ASSERT_FALSE(line.empty()) << printer.text;
        EXPECT_NE(line.find("(result: 0)"), std::string::npos) << line;
        const std::string ending = ", fileVersion: " + version;
        // Compares the tail of the line, so the version must be the last thing on it. ModuleLine
        // has already dropped the line break.
        EXPECT_EQ(line.compare(line.size() - ending.size(), ending.size(), ending), 0) << line;
        // The executable's name carries no version: the short form.
        const std::string executable = ModuleLine(printer.text, "PlayerShellTests");
        ASSERT_FALSE(executable.empty()) << printer.text;
        EXPECT_EQ(executable.find("fileVersion"), std::string::npos) << executable;

        // Emptied so that a match below can only come from the stack print and not from the module
        // report.
        printer.text.clear();
        ASSERT_TRUE(PrintFromHere(printer));
        EXPECT_NE(printer.text.find("PrintFromHere"), std::string::npos) << printer.text;

        // Without the option no version is read.
        RecordingPrinter plain(CallstackPrinter::kOptionSearchPath);
        ASSERT_TRUE(plain.LoadSymbolModules());
        EXPECT_EQ(ModuleLine(plain.text, "libz.so").find("fileVersion"), std::string::npos);
    });
}

TEST_F(CallstackPrinterTest, WithoutTheLoadersListTheMapsRegisterTheModulesAndARefusedOneIsReported)
{
    InChildProcess([&] {
        TempFolder folder("callstack");
        const std::string notElf = folder / "notelf.so";
        std::ofstream(notElf) << "not an object file";
        std::ifstream own("/proc/self/maps");
        std::stringstream maps;
        maps << own.rdbuf();
        // Adds one executable mapping to a copy of the process's real maps. It names a text file,
        // so registering that module has to fail while the real ones still succeed.
        maps << "7ffe00000000-7ffe00001000 r-xp 00000000 00:00 0 " << notElf << "\n";
        const std::string mapsPath = folder / "maps";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the printer reads it.
        std::ofstream(mapsPath) << maps.str();

        // Both overrides must be in place before LoadSymbolModules: one shuts off the loader's
        // list, the other points the fallback at the prepared file.
        DbgHelpLoader::SetModuleListDisabledForTests(true);
        SetMappedModulesSourceForTests(mapsPath.c_str());
        RecordingPrinter printer;
        ASSERT_TRUE(printer.LoadSymbolModules());
        EXPECT_FALSE(ModuleLine(printer.text, "PlayerShellTests").empty()) << printer.text;
        EXPECT_NE(ModuleLine(printer.text, "notelf.so").find("(result: 0)"), 0u);
        EXPECT_NE(printer.text.find("ERROR: LoadModule, GetLastError: "), std::string::npos) << printer.text;
        // The reported error code must be a real one; a 0 would mean the failure's cause was lost
        // before it was printed.
        EXPECT_EQ(printer.text.find("ERROR: LoadModule, GetLastError: 0 "), std::string::npos) << printer.text;
        // The stack still resolves through the modules the maps gave.
        printer.text.clear();
        ASSERT_TRUE(PrintFromHere(printer));
        EXPECT_NE(printer.text.find("PrintFromHere"), std::string::npos) << printer.text;
    });
}

TEST_F(CallstackPrinterTest, AMissingRequiredEntryPointFailsThePrintAndAMissingLineLookupDoesNot)
{
    InChildProcess([&] {
        // Hidden before the printer is made, so that its first use of the library already finds
        // the entry point missing.
        SymHideEntryPointForTests("dwfl_report_elf");
        RecordingPrinter printer;
        EXPECT_FALSE(PrintFromHere(printer));
        EXPECT_NE(printer.text.find("ERROR: Error while initializing dbghelp.dll"), std::string::npos) << printer.text;
        EXPECT_EQ(printer.text.find("PrintFromHere"), std::string::npos) << printer.text;

        // Replaces the name hidden above instead of adding to it; otherwise the required entry
        // point would still be missing and this print would fail too.
        SymHideEntryPointForTests("dwfl_lineinfo");
        RecordingPrinter withoutLines;
        ASSERT_TRUE(PrintFromHere(withoutLines));
        EXPECT_NE(withoutLines.text.find("PrintFromHere"), std::string::npos) << withoutLines.text;
        // Frames keep their function names, and this text stands where the file and line would be.
        EXPECT_NE(withoutLines.text.find("(filename not available)"), std::string::npos) << withoutLines.text;
    });
}

TEST(ModuleRecords, MapsLinesAndSharedObjectVersionsAreRead)
{
    MapsLine line;
    const std::string text = "7f12a0000000-7f12a0021000 r-xp 00001000 fe:01 1234   /usr/lib/libz.so.1.2.13\n";
    ASSERT_TRUE(ParseMapsLine(text.data(), text.size(), &line));
    EXPECT_EQ(line.start, 0x7f12a0000000u);
    EXPECT_EQ(line.end, 0x7f12a0021000u);
    EXPECT_TRUE(line.executable);
    EXPECT_EQ(line.offset, 0x1000u);
    // The path comes with a length. Neither the padding before it nor the line break after it
    // belongs to it.
    EXPECT_EQ(std::string(line.path, line.pathLength), "/usr/lib/libz.so.1.2.13");
    const std::string anonymous = "7ffd1000-7ffd2000 rw-p 00000000 00:00 0";
    ASSERT_TRUE(ParseMapsLine(anonymous.data(), anonymous.size(), &line));
    // The same record is reused, so a null path also shows that the one from the previous line was
    // cleared.
    EXPECT_EQ(line.path, nullptr);
    EXPECT_FALSE(line.executable);
    // In order: an empty line, a missing end address, an end below its start, permissions that are
    // too short, and a start of 17 hex digits, one more than 64 bits can hold.
    for (const char* bad : {"", "7f-", "20-10 r-xp 0 0 0 /x", "10-20 rx 0 0 0", "11112222333344445-2 r-xp 0 0 0"})
        EXPECT_FALSE(ParseMapsLine(bad, strlen(bad), &line)) << bad;

    // The version is the run of numbers after ".so.". Missing parts become 0, a fifth part is
    // dropped, and a part above 65535 is held there, as 99999 shows. A name without such numbers
    // is not found.
    const struct
    {
        const char* name;
        bool found;
        uint16_t version[4];
    } cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libz.so.1.2.13", true, {1, 2, 13, 0}},
        {"libc.so.6", true, {6, 0, 0, 0}},
        {"libx.so.1.2.3.4.5", true, {1, 2, 3, 4}},
        {"libbig.so.99999.1", true, {65535, 1, 0, 0}},
        {"libplain.so", false, {0, 0, 0, 0}},
        {"ZarvoPlayer", false, {0, 0, 0, 0}},
        {"libodd.so.x1", false, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        // Filled with 9 so that the expected zeros prove all four parts are written, even when no
        // version is found.
        uint16_t version[4] = {9, 9, 9, 9};
        EXPECT_EQ(ParseSharedObjectVersion(c.name, version), c.found) << c.name;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(version[i], c.version[i]) << c.name << " part " << i;
    }
}
