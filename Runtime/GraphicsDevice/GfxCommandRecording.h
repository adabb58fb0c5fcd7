#pragma once
// A recorded stretch of a threaded client's commands, replayed later through
// the same client: its bytes end with the end-of-recording command, and a
// replay runs them in place (through the worker thread, or on the calling
// thread when the client has none).

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/GfxDisplayList.h"
#include "Runtime/GraphicsDevice/GfxPatchTables.h"

#include <cstdint>
#include <vector>

class GfxDeviceClient;

class GfxCommandRecording : public GfxDisplayList
{
public:
    // The last fog command of the recording.
    enum FogState
    {
        kFogNotRecorded = -1,
        kFogRecordedDisabled = -2,
        kFogRecordedEnabled = 0,
    };

    GfxCommandRecording(GfxDeviceClient& client, const void* data, uint32_t size);

    void Call() override;

    const uint8_t* GetData() const { return m_Data.data(); }
    // The replaying thread patches the values in place.
    uint8_t* GetWritableData() { return m_Data.data(); }
    uint32_t GetSize() const { return static_cast<uint32_t>(m_Data.size()); }

    // dataOffset: where the parameters lie in the recorded bytes, so that
    // their patched values reach the client's copy too.
    void SetFog(int fogState, const GfxFogParams& fog, uint32_t dataOffset = 0)
    {
        m_FogState = fogState;
        m_Fog = fog;
        m_FogDataOffset = dataOffset;
    }
    int GetFogState() const { return m_FogState; }
    const GfxFogParams& GetFog() const { return m_Fog; }
    // The fog parameters with their patched values applied.
    GfxFogParams GetCurrentFog() const;

    void SetPatches(GfxPatchTables patches) { m_Patches = std::move(patches); }
    // Read by the main thread at each call and by the replaying thread; never
    // changed after the recording ends.
    const GfxPatchTables& GetPatches() const { return m_Patches; }

    void SetShaderStages(bool shadersSet, const bool stages[6]);
    // The recordings this one calls: it holds a reference to each, since
    // every replay of it replays them.
    void SetCalledRecordings(std::vector<GfxCommandRecording*> called) { m_Called = std::move(called); }
    bool GetShadersSet() const { return m_ShadersSet; }
    const bool* GetShaderStages() const { return m_Stages; }

private:
    ~GfxCommandRecording() override;

    GfxDeviceClient& m_Client;
    std::vector<uint8_t> m_Data;
    int m_FogState = kFogNotRecorded;
    GfxFogParams m_Fog;
    uint32_t m_FogDataOffset = 0;
    GfxPatchTables m_Patches;
    bool m_ShadersSet = false;
    bool m_Stages[6] = {};
    std::vector<GfxCommandRecording*> m_Called;
};
