#pragma once
// PlayerSettings (manager slot 0): the game's publishing and display options as
// the editor built them. Read from the main data file, never written by the
// player.
//
//   PlayerSettings* settings = GetPlayerSettings();          // null before the settings load
//   settings->GetCompanyName();                              // registry key, application folders
//   settings->IsAspectRatioAllowed(1280, 1024);              // filters the offered resolutions
//   GetActiveColorSpace();                                   // -1 before the settings, 0 gamma, 1 linear
//
// The data format also carries many options of other platforms that this
// player ignores. They are kept by their serialized names only, so that a
// settings object reads, writes and copies whole:
//
//   settings->FindCarriedField("targetDevice")->intValue;
//
// Once the settings load they answer the log's question whether output goes to
// the output log ("usePlayerLog") and the math's question of the active colour
// space. Main thread only.

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/Scene/Settings/TableClassReference.h"

#include <string_view>

// The screen aspect ratios whose resolutions the player offers.
struct AspectRatios
{
    bool aspect4by3 = true;
    bool aspect5by4 = true;
    bool aspect16by10 = true;
    bool aspect16by9 = true;
    // Every resolution that is not within 0.05 of a named ratio.
    bool others = true;

    static const char* GetTypeString() { return "AspectRatios"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 5; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(aspect4by3, "4:3");
        transfer.Transfer(aspect5by4, "5:4");
        transfer.Transfer(aspect16by10, "16:10");
        transfer.Transfer(aspect16by9, "16:9");
        transfer.Transfer(others, "Others");
        transfer.Align();
    }
};


class PlayerSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(PlayerSettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Rendering paths of "m_RenderingPath".
    enum
    {
        kRenderPathVertexLit = 0,
        kRenderPathForward = 1,
        kRenderPathDeferred = 2,
    };

    // One field of another platform, kept by its serialized name; the member
    // its kind names holds the value.
    enum CarriedFieldKind
    {
        kCarriedBool,
        kCarriedInt,
        kCarriedUInt,
        kCarriedString,
    };
    struct CarriedField
    {
        CarriedFieldKind kind;
        bool boolValue;
        SInt32 intValue;
        UInt32 uintValue;
        EngineString stringValue;
    };
    static constexpr int kCarriedFieldCount = 40;

    PlayerSettings(MemoryLabel label, ObjectCreationMode mode);

    // Class callbacks: the older field names, and the default cursor once a device exists.
    static void InitializeClass();
    static void PostInitializeClass();

    // ---- Object.
    // Applies the default cursor (load modes 1 and 2, with a device) and answers
    // the log's and the colour-space questions from now on.
    void FinishLoading(ObjectLoadMode loadMode) override;
    // "m_RenderingPath" into 0..2, "m_ActiveColorSpace" into 0..1.
    void CheckConsistency() override;

    // Hands the default cursor (or none) with its hot spot to the window layer.
    void ApplyDefaultCursor();
    // Whether the resolution list offers width x height: a named ratio within
    // 0.05 decides by its flag (either of two close ones may allow it), any other
    // ratio by "Others". A zero width or height matches no named ratio.
    bool IsAspectRatioAllowed(int width, int height) const;
    // 0 (gamma) on a device that cannot read and write sRGB, else "m_ActiveColorSpace".
    int GetActiveColorSpace() const;
    // "m_ActiveColorSpace" as stored (QualitySettings.desiredColorSpace).
    int GetDesiredColorSpace() const { return m_ActiveColorSpace; }

    const EngineString& GetCompanyName() const { return m_CompanyName; }
    const EngineString& GetProductName() const { return m_ProductName; }
    TableClassPPtr<ClassID(Texture2D)> GetDefaultCursor() const { return m_DefaultCursor; }
    const Vector2f& GetCursorHotspot() const { return m_CursorHotspot; }
    int GetDefaultScreenWidth() const { return m_DefaultScreenWidth; }
    int GetDefaultScreenHeight() const { return m_DefaultScreenHeight; }
    int GetRenderingPath() const { return m_RenderingPath; }
    bool GetUseDX11() const { return m_UseDX11; }
    bool GetStereoscopic3D() const { return m_Stereoscopic3D; }
    // 0 not shown, 1 shown at start, 2 shown when a modifier key is held or "-show-screen-selector" is given.
    int GetDisplayResolutionDialog() const { return m_DisplayResolutionDialog; }
    // A player embedded in another program's window never shows the selector.
    void SetDisplayResolutionDialog(int mode) { m_DisplayResolutionDialog = mode; }
    bool GetDefaultIsFullScreen() const { return m_DefaultIsFullScreen; }
    bool GetRunInBackground() const { return m_RunInBackground; }
    void SetRunInBackground(bool run) { m_RunInBackground = run; }
    bool GetUsePlayerLog() const { return m_UsePlayerLog; }
    bool GetForceSingleInstance() const { return m_ForceSingleInstance; }
    bool GetResizableWindow() const { return m_ResizableWindow; }
    bool GetGPUSkinning() const { return m_GPUSkinning; }
    void SetGPUSkinning(bool use) { m_GPUSkinning = use; }
    bool GetVisibleInBackground() const { return m_VisibleInBackground; }
    int GetD3D9FullscreenMode() const { return m_D3D9FullscreenMode; }
    bool GetD3D11ForceExclusiveMode() const { return m_D3D11ForceExclusiveMode; }
    const AspectRatios& GetAspectRatios() const { return m_SupportedAspectRatios; }
    // The web player's page address and source; this player never sets them.
    const EngineString& GetAbsoluteURL() const { return m_AbsoluteURL; }
    const EngineString& GetSrcValue() const { return m_SrcValue; }

    // A field of another platform by its serialized name; null for a name the format does not carry.
    const CarriedField* FindCarriedField(std::string_view name) const;

protected:
    ~PlayerSettings() override;

private:
    // Visits the carried fields from the next one up to and including the one named last.
    template <class TransferFunction>
    void TransferCarriedFields(TransferFunction& transfer, int& next, const char* last);

    CarriedField m_Carried[kCarriedFieldCount];

    EngineString m_CompanyName;
    EngineString m_ProductName;
    TableClassPPtr<ClassID(Texture2D)> m_DefaultCursor;
    Vector2f m_CursorHotspot;
    int m_DefaultScreenWidth;
    int m_DefaultScreenHeight;
    int m_RenderingPath;
    int m_ActiveColorSpace;
    bool m_UseDX11;
    bool m_Stereoscopic3D;
    int m_DisplayResolutionDialog;
    bool m_DefaultIsFullScreen;
    bool m_RunInBackground;
    bool m_UsePlayerLog;
    bool m_ForceSingleInstance;
    bool m_ResizableWindow;
    bool m_GPUSkinning;
    bool m_VisibleInBackground;
    int m_D3D9FullscreenMode;
    bool m_D3D11ForceExclusiveMode;
    AspectRatios m_SupportedAspectRatios;

    EngineString m_AbsoluteURL;
    EngineString m_SrcValue;
};

// The PlayerSettings of manager slot 0, or null.
PlayerSettings* GetPlayerSettings();

// -1 (kUninitializedColorSpace) while there are no player settings, else
// PlayerSettings::GetActiveColorSpace. The colour-space test of the whole renderer.
int GetActiveColorSpace();
