/*
 * Gathers facts about the machine from system calls and from small text files under /proc, /etc,
 * /usr/lib and /sys, and turns them into plain strings and numbers. The Parse functions work on
 * text or numbers handed to them, while the Read functions fetch that text first. Line-based
 * parsing goes through ForEachLine, whose visitor ends the walk by returning true. A file that
 * cannot be opened counts as empty text, which ends up as an empty name or a quota of 0, so
 * callers can fall back. The usable processor count starts from the affinity mask and is then
 * lowered by the tightest control group quota.
 */
#include "Platform/Posix/PosixSystemInfo.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
std::string ReadWholeFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::string();
    // Files under /proc report a size of 0, so the text is read until it ends instead of being
    // sized first.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string_view Trim(std::string_view text)
{
    // The cast is needed because isspace is undefined for negative values, which bytes from 0x80
    // up become where char is signed.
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
        // With no newline left, end is npos and substr gives the rest, so an unterminated last
        // line is still visited. A final newline adds no empty line, because the loop then finds
        // the text empty.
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
        // The key is trimmed because /proc/cpuinfo pads it with a tab before the colon. The first
        // match ends the walk, so later processors are not looked at.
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
    // gethostname may leave a cut-off name unterminated. The zeroed array and the size passed one
    // short keep the last byte 0.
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
        // The size check stops a lone quote from matching itself as both ends, which would make
        // size() - 2 wrap.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (key == "PRETTY_NAME")
            pretty.assign(value);
        else if (key == "NAME")
            plain.assign(value);
        // The walk goes on after a match, so a later assignment of the same key replaces an
        // earlier one, as it would in a shell.
        return false;
    });
    return pretty.empty() ? plain : pretty;
}

void ParseKernelVersion(const char* release, unsigned version[3])
{
    version[0] = version[1] = version[2] = 0;
    const char* cursor = release;
    // The digit test turns away the signs and spaces strtoul would accept. For "6.1.0-18-amd64"
    // the parts are 6, 1 and 0; a part not followed by a dot sets cursor to null and ends the
    // loop.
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
    // On failure release is left untouched, since its fields are filled only after this.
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

int QuotaProcessors(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    // Adding period - 1 rounds up: 150000 over 100000 is 249999 / 100000, so 2 processors.
    const long long processors = (quota + period - 1) / period;
    return processors > INT_MAX ? INT_MAX : static_cast<int>(processors);
}

namespace
{
long long ParseNumber(std::string_view text, bool& ok)
{
    text = Trim(text);
    // strtoll needs a terminated string, which a view does not promise. Since the whole text must
    // be a number, the file's closing newline has to be trimmed first; "max" stops at its first
    // letter and leaves ok false.
    const std::string digits(text);
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    ok = !digits.empty() && end && *end == '\0';
    return value;
}

// The smaller of two quotas, 0 standing for none.
int TighterQuota(int a, int b)
{
    // A plain minimum would let 0 win: 0 and 4 must give 4, while 2 and 4 give 2.
    if (a == 0)
        return b;
    return b == 0 || a < b ? a : b;
}

// v2: "<quota|max> <period>".
int QuotaOfCpuMax(std::string_view text)
{
    text = Trim(text);
    const size_t space = text.find(' ');
    // "200000 100000" gives 2 and "max 100000" gives 0. A folder without the file reads as empty
    // text and also ends here, as no quota.
    if (space == std::string_view::npos)
        return 0;
    bool quotaOk = false, periodOk = false;
    const long long quota = ParseNumber(text.substr(0, space), quotaOk);
    const long long period = ParseNumber(text.substr(space + 1), periodOk);
    return quotaOk && periodOk ? QuotaProcessors(quota, period) : 0;
}

int QuotaOfCfsFiles(const std::string& folder)
{
    bool quotaOk = false, periodOk = false;
    const long long quota = ParseNumber(ReadWholeFile((folder + "/cpu.cfs_quota_us").c_str()), quotaOk);
    const long long period = ParseNumber(ReadWholeFile((folder + "/cpu.cfs_period_us").c_str()), periodOk);
    // A cgroup v1 quota of -1 means unlimited; it parses well and QuotaProcessors turns it into 0.
    return quotaOk && periodOk ? QuotaProcessors(quota, period) : 0;
}

// The group's own folder and every one above it, up to the mount's root.
template <typename Visit>
void ForEachGroupUp(const std::string& mount, std::string_view group, Visit visit)
{
    std::string path(group);
    // A group path names no parent folders; one that tries is not followed.
    if (path.find("..") != std::string::npos)
        path.clear();
    for (;;)
    {
        // Trailing slashes go first, so "/" and "" both mean the mount itself. "/a/b" visits
        // mount/a/b, mount/a and then mount, because a parent's limit also binds its children.
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        visit(mount + path);
        if (path.empty())
            return;
        const size_t slash = path.rfind('/');
        path.resize(slash == std::string::npos ? 0 : slash);
    }
}
} // namespace

int ReadCgroupProcessorQuota(const std::string& root, std::string_view procCgroup)
{
    int quota = 0;
    // Lines are "<hierarchy>:<controllers>:<path>": "0::<path>" is the unified
    // (v2) one, a controller list holding "cpu" the v1 one.
    ForEachLine(procCgroup, [&](std::string_view line) {
        const size_t first = line.find(':');
        // Just the first two colons split the line, so a group path may hold colons of its own.
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            return false;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view group = Trim(line.substr(second + 1));
        if (line.substr(0, first) == "0" && controllers.empty())
        {
            ForEachGroupUp(root, group, [&](const std::string& folder) {
                quota = TighterQuota(quota, QuotaOfCpuMax(ReadWholeFile((folder + "/cpu.max").c_str())));
            });
            return false;
        }
        bool hasCpu = false;
        std::string_view list = controllers;
        while (!list.empty())
        {
            const size_t comma = list.find(',');
            // Entries are compared whole, so "cpuset" or "cpuacct" alone does not count as "cpu".
            hasCpu |= list.substr(0, comma) == "cpu";
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
        if (hasCpu)
            for (const char* mount : {"/cpu", "/cpu,cpuacct", "/cpuacct,cpu"})
                ForEachGroupUp(root + mount, group, [&](const std::string& folder) {
                    quota = TighterQuota(quota, QuotaOfCfsFiles(folder));
                });
        return false;
    });
    return quota;
}

int GetUsableProcessorCount()
{
    int processors = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    // This fails when the kernel's mask is larger than cpu_set_t; the count then stays 0 and the
    // online processors are used instead.
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        processors = CPU_COUNT(&set);
    if (processors < 1)
    {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        processors = online > 0 ? static_cast<int>(online) : 1;
    }
    const int quota = ReadCgroupProcessorQuota("/sys/fs/cgroup", ReadWholeFile("/proc/self/cgroup"));
    // The quota can lower the count but not raise it: 8 processors with a quota of 2 give 2, with
    // a quota of 0 they stay 8.
    if (quota > 0 && quota < processors)
        processors = quota;
    return processors;
}
