#include "Platform/Posix/PosixSystemInfo.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
std::string ReadWholeFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::string();
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Calls visit(line) for each line until it returns true.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    while (!text.empty())
    {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (visit(line))
            return;
        if (end == std::string_view::npos)
            return;
        text.remove_prefix(end + 1);
    }
}
} // namespace

std::string ParseCpuInfoModelName(std::string_view cpuInfo)
{
    std::string name;
    ForEachLine(cpuInfo, [&](std::string_view line) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "model name")
            return false;
        // Only the separator's own space goes: the value's spacing is the
        // processor's, and the caller tidies it.
        std::string_view value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        name.assign(value);
        return true;
    });
    return name;
}

std::string ReadProcessorModelName()
{
    return ParseCpuInfoModelName(ReadWholeFile("/proc/cpuinfo"));
}

std::string ReadHostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return std::string();
    return std::string(name);
}

std::string ParseOsReleaseName(std::string_view osRelease)
{
    std::string pretty;
    std::string plain;
    ForEachLine(osRelease, [&](std::string_view line) {
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return false;
        const std::string_view key = Trim(line.substr(0, equals));
        std::string_view value = Trim(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (key == "PRETTY_NAME")
            pretty.assign(value);
        else if (key == "NAME")
            plain.assign(value);
        return false;
    });
    return pretty.empty() ? plain : pretty;
}

void ParseKernelVersion(const char* release, unsigned version[3])
{
    version[0] = version[1] = version[2] = 0;
    const char* cursor = release;
    for (int part = 0; part < 3 && cursor && std::isdigit(static_cast<unsigned char>(*cursor)); ++part)
    {
        char* end = nullptr;
        const unsigned long number = std::strtoul(cursor, &end, 10);
        version[part] = number > UINT_MAX ? UINT_MAX : static_cast<unsigned>(number);
        cursor = (*end == '.') ? end + 1 : nullptr;
    }
}

bool ReadOperatingSystemRelease(OperatingSystemRelease& release)
{
    utsname names;
    if (uname(&names) != 0)
        return false;
    release.kernelRelease = names.release;
    ParseKernelVersion(names.release, release.kernelVersion);
    const std::string_view machine = names.machine;
    release.is64Bit = machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" || machine == "s390x" ||
                      machine == "riscv64";
    // The system's own file first, the distribution's default second.
    std::string name = ParseOsReleaseName(ReadWholeFile("/etc/os-release"));
    if (name.empty())
        name = ParseOsReleaseName(ReadWholeFile("/usr/lib/os-release"));
    release.distribution = name.empty() ? std::string(names.sysname) : name;
    return true;
}
