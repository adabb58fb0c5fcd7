/*
 * Finds the first card, in sorted name order, that has both a connected output and a readable
 * video memory size. One directory listing serves twice: its names give the cards and also the
 * outputs that belong to each. The result is reset first and filled only once a card qualifies, so
 * a false return leaves zeros.
 */
#include "Platform/Posix/PosixGraphicsAdapter.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

namespace
{
bool ReadNumber(const std::string& path, uint64_t& value)
{
    std::ifstream file(path);
    std::string text;
    if (!file || !std::getline(file, text) || text.empty())
        return false;
    char* end = nullptr;
    value = strtoull(text.c_str(), &end, 10);
    // Text without a leading number leaves end at the start and counts as unreadable.
    return end != text.c_str();
}

std::string ReadLine(const std::string& path)
{
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    return text;
}

// "card0", but not its outputs "card0-HDMI-A-1".
bool IsCard(const std::string& name)
{
    return name.size() > 4 && name.compare(0, 4, "card") == 0 &&
           std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}
} // namespace

bool QueryGraphicsAdapterMemory(const char* drmRoot, GraphicsAdapterMemory& memory)
{
    memory = GraphicsAdapterMemory();
    DIR* folder = opendir(drmRoot);
    if (!folder)
        return false;
    std::vector<std::string> names;
    while (dirent* entry = readdir(folder))
        names.push_back(entry->d_name);
    closedir(folder);
    // Card order, so the answer does not depend on the directory's order.
    std::sort(names.begin(), names.end());
    const std::string root = drmRoot;
    for (const std::string& card : names)
    {
        if (!IsCard(card))
            continue;
        const bool connected = std::any_of(names.begin(), names.end(), [&](const std::string& output) {
            // The dash keeps card1 from claiming "card10-DP-1", whose first six characters are
            // "card10", not "card1-".
            return output.compare(0, card.size() + 1, card + "-") == 0 &&
                   ReadLine(root + "/" + output + "/status") == "connected";
        });
        uint64_t video = 0;
        if (!connected || !ReadNumber(root + "/" + card + "/device/mem_info_vram_total", video))
            continue;
        memory.dedicatedVideo = video;
        // The result is ignored: a card without this file still qualifies, with sharedSystem at
        // zero.
        ReadNumber(root + "/" + card + "/device/mem_info_gtt_total", memory.sharedSystem);
        return true;
    }
    return false;
}
