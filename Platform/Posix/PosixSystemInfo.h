#pragma once
// What Linux says about the machine where no Windows call covers it: the
// processor's model name, the host name and the running system's release.
// Nothing here logs; an empty text means the system would not say.
//
//   OperatingSystemRelease release;
//   if (ReadOperatingSystemRelease(release)) ... release.distribution ...

#include <string>
#include <string_view>

struct OperatingSystemRelease
{
    std::string distribution;   // "Debian GNU/Linux 12 (bookworm)"; "Linux" when it has no os-release file
    std::string kernelRelease;  // uname's release, "6.1.0-18-amd64"
    unsigned kernelVersion[3] = {0, 0, 0};
    bool is64Bit = false;       // the kernel's machine is a 64-bit one
};

// The first "model name" of /proc/cpuinfo, as it stands.
std::string ReadProcessorModelName();
std::string ParseCpuInfoModelName(std::string_view cpuInfo);

std::string ReadHostName();

bool ReadOperatingSystemRelease(OperatingSystemRelease& release);
// PRETTY_NAME of an os-release text, else NAME, unquoted; empty when neither.
std::string ParseOsReleaseName(std::string_view osRelease);
// "6.1.0-18-amd64" gives 6, 1, 0; missing numbers stay 0.
void ParseKernelVersion(const char* release, unsigned version[3]);
