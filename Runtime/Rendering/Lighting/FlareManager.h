#pragma once
// The flare manager: one entry per registered lens flare (lights' flares and
// LensFlare components alike), and per camera with a flare layer one fade
// value per entry. Each time such a camera renders, the fades move towards
// whether the flare is on screen and unoccluded, then the visible flares are
// drawn with "Hidden/Internal-Flare" in camera space.
//
//   int handle = GetFlareManager().AddFlare();
//   GetFlareManager().UpdateFlare(handle, flareID, position, false, 1, color, 3, 1u << layer, 6);
//   ...
//   GetFlareManager().DeleteFlare(handle);

#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <cstdint>
#include <map>
#include <vector>

class Camera;

struct FlareEntry
{
    ColorRGBAf color = ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f);
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);  // a directional entry's: the direction it shines
    InstanceID flare = 0;
    uint32_t layerMask = 0xFFFFFFFFu;
    uint32_t ignoreLayers = 0xFFFFFFFFu;
    float brightness = 0.0f;
    float fadeSpeed = 3.0f;
    bool directional = false;
    bool used = true;
};

class FlareManager
{
public:
    // A freed entry is taken again (its fades back at 0), else one is appended.
    int AddFlare();
    void UpdateFlare(int handle, InstanceID flare, const Vector3f& position, bool directional, float brightness,
                     const ColorRGBAf& color, float fadeSpeed, uint32_t layerMask, uint32_t ignoreLayers);
    // The entry stays, unused, for the next AddFlare.
    void DeleteFlare(int handle);

    void AddCamera(Camera& camera);
    void RemoveCamera(Camera& camera);

    // Moves the fades of the render manager's current camera one frame.
    void Update();
    // Update, then draws the current camera's visible flares.
    void RenderFlares();

    size_t GetEntryCount() const { return m_Entries.size(); }
    const FlareEntry& GetEntry(int handle) const { return m_Entries[size_t(handle)]; }
    // The fade of an entry for a camera; -1 when the camera has no fades.
    float GetFade(const Camera& camera, int handle) const;

private:
    bool IsValidHandle(int handle) const { return handle >= 0 && size_t(handle) < m_Entries.size(); }

    std::vector<FlareEntry> m_Entries;
    std::map<InstanceID, std::vector<float>> m_Fades;  // by camera
};

// Made on first use; lives to the end of the process.
FlareManager& GetFlareManager();
