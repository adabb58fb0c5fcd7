/*
 * Loads the publishing and display options, brings them into range and serves them to the rest of
 * the player. Fields this player reads are plain members; those of other platforms sit in
 * m_Carried, where slot i belongs to row i of kCarriedFields. Transfer weaves both groups into one
 * stored order, so table, Transfer and data layout must change together. InitializeClass installs
 * the colour-space service and FinishLoading the log query; both look up the manager slot at each
 * question. The default cursor is applied from FinishLoading when a graphics device exists, or
 * later from PostInitializeClass.
 */
#include "Runtime/Scene/Settings/PlayerSettings.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Scene/Settings/Services/GraphicsDeviceServices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// One row describes one carried field. defaultNumber seeds the bool, int and unsigned members
// alike, defaultText is null except for a string, and alignAfter asks for padding after the field,
// which is part of the stored layout.
struct CarriedFieldSpec
{
    const char* name;
    PlayerSettings::CarriedFieldKind kind;
    SInt32 defaultNumber;
    const char* defaultText;
    bool alignAfter;
};

typedef PlayerSettings P;

// The fields of other platforms, in stored order. Their place among the
// fields this player reads is fixed by PlayerSettings::Transfer.
const CarriedFieldSpec kCarriedFields[] = {
    {"AndroidProfiler", P::kCarriedBool, 0, nullptr, true},
    {"defaultScreenOrientation", P::kCarriedInt, 4, nullptr, false},
    {"targetDevice", P::kCarriedInt, 2, nullptr, false},
    {"targetGlesGraphics", P::kCarriedInt, 1, nullptr, false},
    {"targetIOSGraphics", P::kCarriedInt, -1, nullptr, false},
    {"targetResolution", P::kCarriedInt, 0, nullptr, false},
    {"accelerometerFrequency", P::kCarriedInt, 60, nullptr, true},
    {"defaultScreenWidthWeb", P::kCarriedInt, 960, nullptr, false},
    {"defaultScreenHeightWeb", P::kCarriedInt, 600, nullptr, false},
    {"m_MobileRenderingPath", P::kCarriedInt, 1, nullptr, false},
    {"m_MTRendering", P::kCarriedBool, 1, nullptr, false},
    {"m_MobileMTRendering", P::kCarriedBool, 0, nullptr, false},
    {"iosShowActivityIndicatorOnLoading", P::kCarriedInt, -1, nullptr, false},
    {"androidShowActivityIndicatorOnLoading", P::kCarriedInt, -1, nullptr, false},
    {"allowedAutorotateToPortrait", P::kCarriedBool, 1, nullptr, false},
    {"allowedAutorotateToPortraitUpsideDown", P::kCarriedBool, 1, nullptr, false},
    {"allowedAutorotateToLandscapeRight", P::kCarriedBool, 1, nullptr, false},
    {"allowedAutorotateToLandscapeLeft", P::kCarriedBool, 1, nullptr, false},
    {"useOSAutorotation", P::kCarriedBool, 1, nullptr, false},
    {"use32BitDisplayBuffer", P::kCarriedBool, 1, nullptr, false},
    {"use24BitDepthBuffer", P::kCarriedBool, 1, nullptr, true},
    {"defaultIsNativeResolution", P::kCarriedBool, 1, nullptr, false},
    {"captureSingleScreen", P::kCarriedBool, 0, nullptr, false},
    {"Override IPod Music", P::kCarriedBool, 0, nullptr, false},
    {"Prepare IOS For Recording", P::kCarriedBool, 0, nullptr, false},
    {"enableHWStatistics", P::kCarriedBool, 1, nullptr, false},
    {"stripPhysics", P::kCarriedBool, 0, nullptr, false},
    {"xboxPIXTextureCapture", P::kCarriedBool, 0, nullptr, false},
    {"xboxEnableAvatar", P::kCarriedBool, 0, nullptr, false},
    {"xboxEnableKinect", P::kCarriedBool, 0, nullptr, false},
    {"xboxEnableKinectAutoTracking", P::kCarriedBool, 0, nullptr, false},
    {"xboxEnableFitness", P::kCarriedBool, 0, nullptr, false},
    {"macFullscreenMode", P::kCarriedInt, 2, nullptr, false},
    {"xboxSpeechDB", P::kCarriedUInt, 0, nullptr, false},
    {"xboxEnableHeadOrientation", P::kCarriedBool, 0, nullptr, false},
    {"xboxEnableGuest", P::kCarriedBool, 0, nullptr, true},
    {"videoMemoryForVertexBuffers", P::kCarriedInt, 0, nullptr, false},
    {"iPhoneBundleIdentifier", P::kCarriedString, 0, "com.Company.ProductName", false},
    {"metroEnableIndependentInputSource", P::kCarriedBool, 0, nullptr, false},
    {"metroEnableLowLatencyPresentationAPI", P::kCarriedBool, 0, nullptr, true},
};
// The constructor, FindCarriedField and TransferCarriedFields use one index for both
// kCarriedFields and m_Carried, so a row added here needs kCarriedFieldCount raised too.
static_assert(sizeof(kCarriedFields) / sizeof(kCarriedFields[0]) == PlayerSettings::kCarriedFieldCount,
              "every carried field has a slot");

// Values that older editors stored and that mean another value now.
void ConvertCarriedValue(const char* name, SInt32& value)
{
    if (std::strcmp(name, "targetIOSGraphics") == 0)
    {
        if (value == 9000)
            value = 4;
    }
    else if (std::strcmp(name, "targetResolution") == 0)
    {
        // The else keeps the two rules apart: 1 becomes 6 and 2 becomes 0. Neither result is
        // itself converted, so a second pass over the same value changes nothing.
        if (value == 1)
            value = 6;
        else if (value == 2)
            value = 0;
    }
}

// A plain function without an object, so it finds the settings through the manager slot at each
// call and has a third answer for "not loaded".
PlayerLogPreference QueryPlayerLogPreference()
{
    const PlayerSettings* settings = GetPlayerSettings();
    if (!settings)
        return kPlayerSettingsNotLoaded;
    return settings->GetUsePlayerLog() ? kPlayerLogEnabled : kPlayerLogDisabled;
}

// Maps any integer into 0..maximum: with maximum 2, -1 gives 0 and 7 gives 2.
int ClampEnumeration(int value, int maximum)
{
    return std::clamp(value, 0, maximum);
}
} // namespace

IMPLEMENT_CLASS_WITH_CALLBACKS(PlayerSettings, &PlayerSettings::InitializeClass, &PlayerSettings::PostInitializeClass,
                               nullptr)

PlayerSettings* GetPlayerSettings()
{
    return dynamic_object_cast<PlayerSettings>(GetManagerFromSlot(kManagerSlotPlayerSettings));
}

int GetActiveColorSpace()
{
    const PlayerSettings* settings = GetPlayerSettings();
    return settings ? settings->GetActiveColorSpace() : kUninitializedColorSpace;
}

namespace
{
// Reads manager slot 0 each time: "no settings" until the loader has put them there.
class PlayerSettingsColorSpace : public ActiveColorSpaceService
{
public:
    // The leading :: picks the free function; without it the method would call itself without end.
    int GetActiveColorSpace() override { return ::GetActiveColorSpace(); }
};
// Static, because Install receives its address and the service may be asked at any later time.
PlayerSettingsColorSpace s_ColorSpace;
} // namespace

void PlayerSettings::InitializeClass()
{
    ActiveColorSpaceService::Install(&s_ColorSpace);
    // The second name is the one older data uses, the third the name in kCarriedFields, so that an
    // old web screen size still reaches its carried field.
    RegisterFieldRename("PlayerSettings", "defaultWebScreenWidth", "defaultScreenWidthWeb");
    RegisterFieldRename("PlayerSettings", "defaultWebScreenHeight", "defaultScreenHeightWeb");
}

void PlayerSettings::PostInitializeClass()
{
    if (PlayerSettings* settings = GetPlayerSettings())
        settings->ApplyDefaultCursor();
}

PlayerSettings::PlayerSettings(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_CursorHotspot(0, 0), m_DefaultScreenWidth(1024), m_DefaultScreenHeight(768),
      m_RenderingPath(kRenderPathForward), m_ActiveColorSpace(kGammaColorSpace), m_UseDX11(true),
      m_Stereoscopic3D(false), m_DisplayResolutionDialog(1), m_DefaultIsFullScreen(true), m_RunInBackground(false),
      m_UsePlayerLog(true), m_ForceSingleInstance(false), m_ResizableWindow(false), m_GPUSkinning(false),
      m_VisibleInBackground(false), m_D3D9FullscreenMode(1), m_D3D11ForceExclusiveMode(false)
{
    // All three numeric members are seeded from the one number, although only the member named by
    // kind counts. For "targetIOSGraphics" with -1 that gives boolValue true, intValue -1 and
    // uintValue 4294967295.
    for (int i = 0; i < kCarriedFieldCount; ++i)
    {
        const CarriedFieldSpec& spec = kCarriedFields[i];
        CarriedField& field = m_Carried[i];
        field.kind = spec.kind;
        field.boolValue = spec.defaultNumber != 0;
        field.intValue = spec.defaultNumber;
        field.uintValue = static_cast<UInt32>(spec.defaultNumber);
        // Null for every row but "iPhoneBundleIdentifier"; the test keeps a null pointer away from
        // the string assignment.
        if (spec.defaultText)
            field.stringValue = spec.defaultText;
    }
}

PlayerSettings::~PlayerSettings() = default;

void PlayerSettings::FinishLoading(ObjectLoadMode loadMode)
{
    GlobalGameManager::FinishLoading(loadMode);
    // The queries read manager slot 0 each time, so they answer "no settings"
    // until the loader has put these settings there.
    SetPlayerLogPreferenceQuery(QueryPlayerLogPreference);
    // After a read on the main thread (modes 1 and 2). Settings read before the
    // device existed get their cursor from the post-initialise callback.
    if ((loadMode == kDidLoadFromDisk || loadMode == kDidLoadFromThread) && GraphicsDeviceServices::Get().IsGfxDevice())
        ApplyDefaultCursor();
}

void PlayerSettings::CheckConsistency()
{
    GlobalGameManager::CheckConsistency();
    // A stored 5 becomes kRenderPathDeferred, a negative value kRenderPathVertexLit.
    m_RenderingPath = ClampEnumeration(m_RenderingPath, kRenderPathDeferred);
    m_ActiveColorSpace = ClampEnumeration(m_ActiveColorSpace, kLinearColorSpace);
}

void PlayerSettings::ApplyDefaultCursor()
{
    Object* texture = ResolveTableClassReference(m_DefaultCursor);
    ScreenManagerInterface::Get().SetCursor(texture, m_CursorHotspot.x, m_CursorHotspot.y);
}

bool PlayerSettings::IsAspectRatioAllowed(int width, int height) const
{
    struct NamedRatio
    {
        float ratio;
        bool allowed;
    };
    // The values are about 1.333, 1.25, 1.6 and 1.778. The first two are only 0.083 apart, so
    // their 0.05 windows overlap: 1290 x 1000 (1.29) matches both 4:3 and 5:4.
    const NamedRatio named[] = {
        {4.0f / 3.0f, m_SupportedAspectRatios.aspect4by3},
        {5.0f / 4.0f, m_SupportedAspectRatios.aspect5by4},
        {16.0f / 10.0f, m_SupportedAspectRatios.aspect16by10},
        {16.0f / 9.0f, m_SupportedAspectRatios.aspect16by9},
    };
    bool matchedNamed = false;
    // Keeps a zero height out of the division; such a size is then decided by "others".
    if (width != 0 && height != 0)
    {
        const float ratio = static_cast<float>(width) / static_cast<float>(height);
        for (const NamedRatio& candidate : named)
        {
            if (std::fabs(ratio - candidate.ratio) < 0.05f)
            {
                // Only an allowed match ends the search; after a refused one it goes on, as a
                // later ratio may also match and allow.
                if (candidate.allowed)
                    return true;
                matchedNamed = true;
            }
        }
    }
    // "others" must not rescue a refused named ratio: with aspect5by4 off, 1280 x 1024 is refused
    // even when others is on, while 2560 x 1080 (2.37) matches no name and follows others.
    return matchedNamed ? false : m_SupportedAspectRatios.others;
}

int PlayerSettings::GetActiveColorSpace() const
{
    if (!GraphicsDeviceServices::Get().HasSRGBReadWrite())
        return kGammaColorSpace;
    return m_ActiveColorSpace;
}

const PlayerSettings::CarriedField* PlayerSettings::FindCarriedField(std::string_view name) const
{
    // An exact, case-sensitive scan. The pointer leads into this object's own array and is valid
    // as long as the settings are.
    for (int i = 0; i < kCarriedFieldCount; ++i)
        if (name == kCarriedFields[i].name)
            return &m_Carried[i];
    return nullptr;
}

// next is the caller's position in the table, kept from call to call. The first call, up to
// "accelerometerFrequency", visits rows 0 to 6 and leaves 7; the following one visits 7 and 8. If
// last is not among the remaining rows, the loop runs to the end of the table and the later fields
// lose their place.
template <class TransferFunction>
void PlayerSettings::TransferCarriedFields(TransferFunction& transfer, int& next, const char* last)
{
    while (next < kCarriedFieldCount)
    {
        const CarriedFieldSpec& spec = kCarriedFields[next];
        CarriedField& field = m_Carried[next];
        // Advanced before the test for last, so that the break leaves next on the first row not
        // yet visited.
        ++next;
        switch (spec.kind)
        {
        case kCarriedBool:
            transfer.Transfer(field.boolValue, spec.name);
            break;
        case kCarriedInt:
            transfer.Transfer(field.intValue, spec.name);
            ConvertCarriedValue(spec.name, field.intValue);
            break;
        case kCarriedUInt:
            transfer.Transfer(field.uintValue, spec.name);
            break;
        case kCarriedString:
            transfer.Transfer(field.stringValue, spec.name);
            break;
        }
        // Comes before the end test, since the last row of a run may need padding too, as
        // "accelerometerFrequency" does.
        if (spec.alignAfter)
            transfer.Align();
        if (std::strcmp(spec.name, last) == 0)
            break;
    }
}

template <class TransferFunction>
void PlayerSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);

    int carried = 0;
    TransferCarriedFields(transfer, carried, "accelerometerFrequency");
    transfer.Transfer(m_CompanyName, "companyName");
    transfer.Transfer(m_ProductName, "productName");
    transfer.Transfer(m_DefaultCursor, "defaultCursor");
    transfer.Transfer(m_CursorHotspot, "cursorHotspot");
    transfer.Transfer(m_DefaultScreenWidth, "defaultScreenWidth");
    transfer.Transfer(m_DefaultScreenHeight, "defaultScreenHeight");
    TransferCarriedFields(transfer, carried, "defaultScreenHeightWeb");
    transfer.Transfer(m_RenderingPath, "m_RenderingPath");
    TransferCarriedFields(transfer, carried, "m_MobileRenderingPath");
    transfer.Transfer(m_ActiveColorSpace, "m_ActiveColorSpace");
    TransferCarriedFields(transfer, carried, "m_MobileMTRendering");
    transfer.Transfer(m_UseDX11, "m_UseDX11");
    transfer.Transfer(m_Stereoscopic3D, "m_Stereoscopic3D");
    // Pads after four bools in a row: m_MTRendering, m_MobileMTRendering, m_UseDX11 and
    // m_Stereoscopic3D.
    transfer.Align();
    TransferCarriedFields(transfer, carried, "androidShowActivityIndicatorOnLoading");
    transfer.Transfer(m_DisplayResolutionDialog, "displayResolutionDialog");
    TransferCarriedFields(transfer, carried, "use24BitDepthBuffer");
    // From here to "visibleInBackground" carried and own bools are mixed without padding; only the
    // Align after that one ends the run, so one bool moved or left out shifts what follows for a
    // reader that goes by position.
    transfer.Transfer(m_DefaultIsFullScreen, "defaultIsFullScreen");
    TransferCarriedFields(transfer, carried, "defaultIsNativeResolution");
    transfer.Transfer(m_RunInBackground, "runInBackground");
    TransferCarriedFields(transfer, carried, "enableHWStatistics");
    transfer.Transfer(m_UsePlayerLog, "usePlayerLog");
    TransferCarriedFields(transfer, carried, "stripPhysics");
    transfer.Transfer(m_ForceSingleInstance, "forceSingleInstance");
    transfer.Transfer(m_ResizableWindow, "resizableWindow");
    transfer.Transfer(m_GPUSkinning, "gpuSkinning");
    TransferCarriedFields(transfer, carried, "xboxEnableFitness");
    transfer.Transfer(m_VisibleInBackground, "visibleInBackground");
    transfer.Align();
    TransferCarriedFields(transfer, carried, "macFullscreenMode");
    transfer.Transfer(m_D3D9FullscreenMode, "d3d9FullscreenMode");
    transfer.Transfer(m_D3D11ForceExclusiveMode, "d3d11ForceExclusiveMode");
    transfer.Align();
    TransferCarriedFields(transfer, carried, "videoMemoryForVertexBuffers");
    transfer.Transfer(m_SupportedAspectRatios, "m_SupportedAspectRatios");
    // Ends with row 39, the last one, so carried is now 40 and every carried field has been
    // visited once.
    TransferCarriedFields(transfer, carried, "metroEnableLowLatencyPresentationAPI");
}

IMPLEMENT_OBJECT_SERIALIZE(PlayerSettings)
