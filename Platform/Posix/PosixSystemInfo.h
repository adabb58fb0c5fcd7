#pragma once
// What Linux says about the machine where no Windows call covers it: the
// processor's model name, the host name, the running system's release and
// the processors this process may use.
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

// The processors this process may run on: those in its affinity mask
// (sched_getaffinity: taskset, a container's cpuset), fewer when its control
// group's CPU quota grants fewer (cgroup v2 "cpu.max", v1 "cpu.cfs_quota_us"
// over "cpu.cfs_period_us", on its own group and every group above it, a
// part of a processor counting as one); at least 1.
int GetUsableProcessorCount();
// The quota's processors under a cgroup file system root ("/sys/fs/cgroup")
// for the process whose /proc/<pid>/cgroup text is given; 0 for no quota.
int ReadCgroupProcessorQuota(const std::string& root, std::string_view procCgroup);
// A quota of that many microseconds per period as processors, rounded up; 0
// for none (a quota of "max" or below 0, or no period).
int QuotaProcessors(long long quota, long long period);
