/*
 * Gathers facts about the machine and the game, encodes them as a form body and posts them once.
 * SendIfNeeded runs its checks, then passes the values from CollectHardwareStats through
 * BuildHardwareStatsForm and hands the body to a web request. Two pieces of state prevent a
 * repeat: m_Request within a run, and the "StandaloneStatsDone" registry value across runs. The
 * single sender keeps the request until Release is called.
 */
#include "Runtime/PlayerShell/HardwareStats/HardwareStatsSender.h"

#include "Platform/Windows/WinDisplay.h"
#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineVersion.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/Registry/StandaloneRegistryValues.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Hashing/MD5Hash.h"
#include "Runtime/PlatformServices/Processor/CPUFeatures.h"
#include "Runtime/PlatformServices/SystemInfo/PhysicalMemory.h"
#include "Runtime/PlatformServices/SystemInfo/SystemInfo.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"

#include <cstring>

namespace
{
const char kFormContentType[] = "application/x-www-form-urlencoded";

// "%" and "+" are in the set because the escaping itself produces them: a literal plus must leave
// as "%2b" to differ from an escaped space.
bool IsEscapedFormByte(unsigned char c)
{
    return c < 32 || c > 126 || std::strchr("@&;:<=>?\"'/\\!#%+", c) != nullptr;
}

// The match is case-sensitive and must be at the start, so an empty address fails as well.
bool IsWebAddress(const EngineString& address)
{
    return address.compare(0, 7, "http://") == 0 || address.compare(0, 8, "https://") == 0;
}
} // namespace

EngineString EscapeFormValue(const EngineString& text)
{
    static const char kHex[] = "0123456789abcdef";
    EngineString escaped;
    escaped.reserve(text.size());
    for (const char byte : text)
    {
        // Through unsigned char a byte above 127 stays positive; as a signed char it would give a
        // negative index into kHex.
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == ' ')
        {
            escaped += '+';
        }
        else if (IsEscapedFormByte(c))
        {
            escaped += '%';
            // High half first: "&" is 0x26 and becomes "%26", so "A&B c" leaves as "A%26B+c".
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
        else
        {
            escaped += byte;
        }
    }
    return escaped;
}

// 0x40 is set whatever the input; the rest are or-ed in independently. With build settings, SSE2
// and SSE3 alone the result is 0x40 | 0x02 | 0x80 | 0x1000 = 0x10c2.
int ComputeHardwareStatsFlags(bool hasBuildSettings, const CPUFeatures& cpu, const DeviceCapabilities& caps)
{
    int flags = 0x40;
    if (hasBuildSettings)
        flags |= 0x02;
    const struct
    {
        bool has;
        int bit;
    } features[] = {
        {cpu.sse2 != 0, 0x80},     {cpu.sse41 != 0, 0x100},   {cpu.sse42 != 0, 0x200},
        {cpu.avx != 0, 0x400},     {cpu.sse3 != 0, 0x1000},   {cpu.ssse3 != 0, 0x2000},
        {cpu.avx2 != 0, 0x4000},   {cpu.avx512f != 0, 0x8000}, {cpu.f16c != 0, 0x10000},
        {cpu.fma != 0, 0x20000},   {caps.hasNativeDepthTexture, 0x1000000},
        {caps.hasNativeShadowMap, 0x2000000},
    };
    for (const auto& feature : features)
        if (feature.has)
            flags |= feature.bit;
    return flags;
}

HardwareStatsValues CollectHardwareStats()
{
    HardwareStatsValues values;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    values.os = GetOSName();
    values.cpu = GetProcessorName();
    values.gfxName = caps.rendererString;
    values.gfxVendor = caps.vendorString;
    values.gfxVersion = caps.fixedVersionString;
    values.gfxDriver = caps.driverVersionString;
    values.cpuCount = GetProcessorCount();
    values.ramMB = GetPhysicalMemoryMB();
    values.vramMB = static_cast<int>(caps.videoMemoryMB);
    // Windows requires dmSize to be filled in before the call. If the query fails, the screen size
    // stays 0 x 0.
    DEVMODEA mode = {};
    mode.dmSize = sizeof(mode);
    if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
    {
        values.screenWidth = static_cast<int>(mode.dmPelsWidth);
        values.screenHeight = static_cast<int>(mode.dmPelsHeight);
    }
    values.platform = GetPlatformCode();
    // May be null; that clears the 0x02 flag and selects the fallback version below.
    const BuildSettings* build = GetBuildSettings();
    values.flags = ComputeHardwareStatsFlags(build != nullptr, GetCPUFeatures(), caps);
    if (const PlayerSettings* player = GetPlayerSettings())
        values.appId = Format("%s.%s", player->GetCompanyName().c_str(), player->GetProductName().c_str());
    else
        values.appId = ".";
    values.zarvoVersion = kZarvoEngineVersion;
    values.buildVersion = build ? build->GetVersion() : EngineString("0.0.0");
    return values;
}

EngineString BuildHardwareStatsForm(const HardwareStatsValues& values, const EngineString& salt)
{
    // The digest covers the salt and these five fields only, unescaped, in this order and without
    // separators. Changing the order, or hashing the escaped text, gives a different check value.
    const EngineString checked = salt + values.os + values.cpu + values.gfxName + values.gfxVendor + values.gfxVersion;
    uint8_t digest[kMD5HashSize];
    ComputeMD5Hash(checked.data(), checked.size(), digest);
    EngineString hash;
    // Two digits per byte keep leading zeros, so 0x0a adds "0a" and the 16 bytes of an MD5 digest
    // give 32 characters.
    for (uint8_t byte : digest)
        hash += Format("%02x", byte);

    EngineString body = "os=" + EscapeFormValue(values.os);
    body += "&cpu=" + EscapeFormValue(values.cpu);
    body += "&gfxname=" + EscapeFormValue(values.gfxName);
    body += "&gfxvendor=" + EscapeFormValue(values.gfxVendor);
    body += "&gfxversion=" + EscapeFormValue(values.gfxVersion);
    body += "&gfxdriver=" + EscapeFormValue(values.gfxDriver);
    body += Format("&cpucount=%d&ram=%d&vram=%d", values.cpuCount, values.ramMB, values.vramMB);
    // The spaces around the x are escaped too: 1920 by 1080 is sent as "1920+x+1080".
    body += "&screen=" + EscapeFormValue(Format("%i x %i", values.screenWidth, values.screenHeight));
    body += Format("&platform=%d&flags=%d", values.platform, values.flags);
    body += "&hash=" + hash;
    body += "&appId=" + EscapeFormValue(values.appId);
    body += "&zarvo=" + values.zarvoVersion;
    body += "&build=" + values.buildVersion;
    return body;
}

void HardwareStatsSender::SendIfNeeded()
{
    // Returning here leaves the registry untouched, so an automated run does not use up the user's
    // one report.
    if (!IsHumanControllingUs() || m_Request)
        return;
    // Both values default to false: a missing opt-in means no report, and a missing done mark does
    // not block one.
    if (ReadRegistryBool("StandaloneStatsDone", false) || !ReadRegistryBool("StandaloneStatsOptIn", false))
        return;
    const EngineString address = ReadRegistryString("StandaloneStatsAddress");
    const EngineString salt = ReadRegistryString("StandaloneStatsSalt");
    // This exit comes before the done mark is written, so a later run can still send once the
    // address and salt are configured.
    if (!IsWebAddress(address) || salt.empty())
    {
        LogString("The hardware report is not sent: no http or https address and salt are configured for it");
        return;
    }
    // Marked first: whatever becomes of this report, it is the only one.
    WriteRegistryBool("StandaloneStatsDone", true);
    const EngineString body = BuildHardwareStatsForm(CollectHardwareStats(), salt);
    m_Request = WWW::Create(address.c_str(), reinterpret_cast<const std::uint8_t*>(body.data()),
                            static_cast<int>(body.size()), {{"Content-Type", kFormContentType}});
}

// Clearing the pointer makes a second call harmless. From then on m_Request no longer holds back
// SendIfNeeded; the done mark in the registry does.
void HardwareStatsSender::Release()
{
    if (!m_Request)
        return;
    m_Request->Release();
    m_Request = nullptr;
}

// Created on the first call. The class has no destructor that lets go of the request, so Release
// has to be called explicitly.
HardwareStatsSender& GetHardwareStatsSender()
{
    static HardwareStatsSender s_Sender;
    return s_Sender;
}
