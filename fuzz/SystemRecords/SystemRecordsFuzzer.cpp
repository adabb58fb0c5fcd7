// The system records the player reads about its own machine and process:
// maps lines (the module list's fallback), udev database records (disk
// serials) and shared-object file names (module versions). The bytes are
// one of each; a reader must stay inside them and answer consistently.

#include "Platform/Posix/PosixHardwareIdentity.h"
#include "Platform/Windows/WinDbgHelp.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstring>
#include <string>

namespace
{
void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);

    // Each line on its own, in a copy with nothing after it.
    size_t start = 0;
    while (start <= size)
    {
        const void* newline = memchr(text + start, '\n', size - start);
        const size_t end = newline ? size_t(static_cast<const char*>(newline) - text) : size;
        const std::string line(text + start, end - start);
        MapsLine parsed;
        if (ParseMapsLine(line.data(), line.size(), &parsed))
        {
            Require(parsed.start <= parsed.end);
            if (parsed.path)
                Require(parsed.path >= line.data() && parsed.path + parsed.pathLength <= line.data() + line.size());
        }
        start = end + 1;
    }

    const std::string record(text, size);
    const std::string serial = ParseUdevProperty(record, "ID_SERIAL_SHORT");
    Require(serial.size() <= size);

    const std::string name(text, strnlen(text, size));
    uint16_t version[4];
    if (!ParseSharedObjectVersion(name.c_str(), version))
        Require((version[0] | version[1] | version[2] | version[3]) == 0);
    return 0;
}
