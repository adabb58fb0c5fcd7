#include "Platform/Posix/PosixHardwareIdentity.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{
// A record of ours is a few bytes: a file that runs on is cut, not followed.
std::string ReadRecord(const std::string& path)
{
    std::string text;
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return text;
    char buffer[kHardwareRecordLimit];
    size_t used = 0;
    while (used < sizeof(buffer))
    {
        const ssize_t got = read(file, buffer + used, sizeof(buffer) - used);
        if (got <= 0)
            break;
        used += static_cast<size_t>(got);
    }
    close(file);
    text.assign(buffer, used);
    return text;
}

std::string_view TrimValue(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// One source's part of the text: its values in byte order, so the order the
// system lists disks in cannot change the identifier.
std::string JoinSorted(std::vector<std::string> values)
{
    std::sort(values.begin(), values.end());
    std::string joined;
    for (const std::string& value : values)
        joined += value;
    return joined;
}

void AddValue(std::vector<std::string>& values, std::string_view raw)
{
    const std::string_view value = TrimValue(raw);
    if (!value.empty())
        values.emplace_back(value);
}

std::string DiskSerials(const std::string& root)
{
    std::vector<std::string> serials;
    const std::string blockFolder = root + "/sys/block";
    DIR* folder = opendir(blockFolder.c_str());
    if (!folder)
        return std::string();
    while (const dirent* entry = readdir(folder))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string disk = blockFolder + "/" + entry->d_name;
        // Loop, RAM and mapper devices have no hardware behind them.
        if (access((disk + "/device").c_str(), F_OK) != 0)
            continue;
        std::string serial(TrimValue(ReadRecord(disk + "/device/serial")));
        if (serial.empty())
        {
            const std::string number(TrimValue(ReadRecord(disk + "/dev")));
            if (!number.empty() && number.find('/') == std::string::npos)
                serial = ParseUdevProperty(ReadRecord(root + "/run/udev/data/b" + number), "ID_SERIAL_SHORT");
        }
        AddValue(serials, serial);
    }
    closedir(folder);
    return JoinSorted(std::move(serials));
}

std::string OneValue(const std::string& path)
{
    return std::string(TrimValue(ReadRecord(path)));
}
} // namespace

std::string ParseUdevProperty(std::string_view record, std::string_view key)
{
    while (!record.empty())
    {
        const size_t end = record.find('\n');
        const std::string_view line = record.substr(0, end);
        record = end == std::string_view::npos ? std::string_view() : record.substr(end + 1);
        if (line.size() > key.size() + 3 && line.compare(0, 2, "E:") == 0 && line.compare(2, key.size(), key) == 0 &&
            line[2 + key.size()] == '=')
            return std::string(TrimValue(line.substr(3 + key.size())));
    }
    return std::string();
}

std::string ReadHardwareIdentityText(const std::string& root)
{
    std::string text = OneValue(root + "/sys/class/dmi/id/board_serial");
    text += OneValue(root + "/sys/class/dmi/id/product_serial");
    text += DiskSerials(root);
    // The machine ID names an installation, not hardware: alone it would make
    // a cloned system image one device with its original.
    if (!text.empty())
        text += OneValue(root + "/etc/machine-id");
    return text;
}
