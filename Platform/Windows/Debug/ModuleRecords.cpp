// The module list as the maps file tells it, and the version a shared
// object's file name carries: the readers the call-stack printer falls back
// on where the loader's list gives nothing, and reads file versions with.

#include "Platform/Windows/WinDbgHelp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
char s_MapsPath[4096];

bool ReadMapsHex(const char*& cursor, const char* end, uint64_t& value)
{
    value = 0;
    const char* start = cursor;
    while (cursor < end)
    {
        const char c = *cursor;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // More than 16 digits is no address of this machine.
        if (cursor - start >= 16)
            return false;
        value = (value << 4) | uint64_t(digit);
        ++cursor;
    }
    return cursor > start;
}

bool SkipMapsSpaces(const char*& cursor, const char* end)
{
    const char* start = cursor;
    while (cursor < end && (*cursor == ' ' || *cursor == '\t'))
        ++cursor;
    return cursor > start;
}

bool SkipMapsField(const char*& cursor, const char* end)
{
    const char* start = cursor;
    while (cursor < end && *cursor != ' ' && *cursor != '\t')
        ++cursor;
    return cursor > start;
}

struct MappedModule
{
    std::string path;
    uint64_t low;
    uint64_t high;
    bool executable;
};
} // namespace

bool ParseMapsLine(const char* line, size_t length, MapsLine* parsed)
{
    if (!line || !parsed)
        return false;
    const char* cursor = line;
    const char* end = line + length;
    if (const void* newline = memchr(line, '\n', length))
        end = static_cast<const char*>(newline);
    MapsLine result;
    if (!ReadMapsHex(cursor, end, result.start) || cursor >= end || *cursor++ != '-' ||
        !ReadMapsHex(cursor, end, result.end) || result.end < result.start || !SkipMapsSpaces(cursor, end))
        return false;
    const char* permissions = cursor;
    if (!SkipMapsField(cursor, end) || cursor - permissions != 4)
        return false;
    result.executable = permissions[2] == 'x';
    if (!SkipMapsSpaces(cursor, end) || !ReadMapsHex(cursor, end, result.offset) || !SkipMapsSpaces(cursor, end) ||
        !SkipMapsField(cursor, end) || !SkipMapsSpaces(cursor, end) || !SkipMapsField(cursor, end))
        return false;
    SkipMapsSpaces(cursor, end);
    if (cursor < end)
    {
        result.path = cursor;
        result.pathLength = size_t(end - cursor);
    }
    *parsed = result;
    return true;
}

void SetMappedModulesSourceForTests(const char* mapsPath)
{
    const size_t length = mapsPath ? strnlen(mapsPath, sizeof(s_MapsPath) - 1) : 0;
    memcpy(s_MapsPath, mapsPath ? mapsPath : "", length);
    s_MapsPath[length] = '\0';
}

int EnumerateMappedModules(ModuleVisitor visitor, void* user)
{
    FILE* maps = fopen(s_MapsPath[0] ? s_MapsPath : "/proc/self/maps", "re");
    if (!maps)
        return 0;
    // A file is mapped in several pieces; one module spans them all.
    std::vector<MappedModule> modules;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, maps)) > 0)
    {
        MapsLine parsed;
        // Only files: anonymous memory, the stack and "[vdso]" have no image to read.
        if (!ParseMapsLine(line, size_t(length), &parsed) || !parsed.path || parsed.path[0] != '/')
            continue;
        const std::string path(parsed.path, parsed.pathLength);
        MappedModule* module = nullptr;
        for (MappedModule& known : modules)
            if (known.path == path)
                module = &known;
        if (!module)
        {
            modules.push_back({path, parsed.start, parsed.end, parsed.executable});
            continue;
        }
        module->low = std::min(module->low, parsed.start);
        module->high = std::max(module->high, parsed.end);
        module->executable = module->executable || parsed.executable;
    }
    free(line);
    fclose(maps);
    int count = 0;
    // Data files mapped for reading (fonts, the locale archive) are no modules.
    for (const MappedModule& module : modules)
    {
        if (!module.executable)
            continue;
        ++count;
        if (!visitor(module.path.c_str(), module.low, module.high - module.low, user))
            break;
    }
    return count;
}

bool ParseSharedObjectVersion(const char* fileName, uint16_t version[4])
{
    version[0] = version[1] = version[2] = version[3] = 0;
    if (!fileName)
        return false;
    const char* slash = strrchr(fileName, '/');
    const char* name = slash ? slash + 1 : fileName;
    const char* suffix = strstr(name, ".so.");
    if (!suffix)
        return false;
    const char* cursor = suffix + 4;
    int parts = 0;
    while (parts < 4 && *cursor >= '0' && *cursor <= '9')
    {
        unsigned value = 0;
        while (*cursor >= '0' && *cursor <= '9')
        {
            // A part is 16 bits, as a version resource's are.
            value = std::min(value * 10 + unsigned(*cursor - '0'), 0xffffu);
            ++cursor;
        }
        version[parts++] = uint16_t(value);
        if (*cursor != '.')
            break;
        ++cursor;
    }
    return parts > 0;
}

bool ReadModuleFileVersion(const char* imagePath, uint16_t version[4])
{
    version[0] = version[1] = version[2] = version[3] = 0;
    if (!imagePath)
        return false;
    // libz.so.1 is a link to libz.so.1.2.13: the file's own name holds the whole version.
    char* resolved = realpath(imagePath, nullptr);
    const bool found = ParseSharedObjectVersion(resolved ? resolved : imagePath, version);
    free(resolved);
    return found;
}
