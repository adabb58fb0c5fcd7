#pragma once
// The values of a recorded stretch of device calls that came from global
// shader properties or the device's built-in values rather than from the
// material's own sheet. A replay looks each up again on the main thread and
// puts the current value into the recorded bytes, so a recorded pass follows
// a global property changed after it was recorded:
//
//   patches.Add(nameID, kGfxPatchVector, offsetOfTheColourInTheRecording);
//   ...
//   patches.WriteValues(writer);          // replay through the worker
//   patches.ReadValues(reader, data);     // the worker patches its copy
//
// Values are looked up through GfxPropertyServices: property sheets belong to
// the shader library, above this one. The worker never reads a sheet.

#include "Runtime/CoreServices/Modules/Service.h"

#include <cstdint>
#include <vector>

class GfxCommandReader;
class GfxCommandWriter;
struct TexEnvData;

enum GfxPatchKind : uint32_t
{
    kGfxPatchFloat = 0,  // 4 bytes
    kGfxPatchVector = 1, // 16 bytes
    kGfxPatchTexEnv = 2, // an 80-byte TexEnvData, nameID its texture property
};

// What of a texture binding did not come from the draw's own sheet.
enum GfxTexEnvSource
{
    kGfxTexEnvFixed = 0,
    kGfxTexEnvBindingLooked = 1 << 0,
    kGfxTexEnvMatrixLooked = 1 << 1,
};

class GfxPatchInfo
{
public:
    struct Entry
    {
        int32_t nameID;
        GfxPatchKind kind;
        uint32_t offset;  // in the recorded bytes
    };

    void Add(int nameID, GfxPatchKind kind, uint32_t offset) { m_Entries.push_back({nameID, kind, offset}); }
    void Clear() { m_Entries.clear(); }
    bool IsEmpty() const { return m_Entries.empty(); }
    const std::vector<Entry>& GetEntries() const { return m_Entries; }

    // The current values, in entry order, after a replay command.
    void WriteValues(GfxCommandWriter& writer) const;
    // Reads what WriteValues wrote into data (size bytes); false when the
    // stream or an entry does not fit: the stream is broken.
    bool ReadValues(GfxCommandReader& reader, uint8_t* data, uint32_t size) const;
    // Puts the current values straight into the entries inside
    // [begin, begin + size) of the recorded bytes; data holds that range.
    void ApplyValues(uint8_t* data, uint32_t begin, uint32_t size) const;

    static uint32_t ValueSize(GfxPatchKind kind)
    {
        return kind == kGfxPatchTexEnv ? 80u : kind == kGfxPatchVector ? 16u : 4u;
    }

private:
    std::vector<Entry> m_Entries;
};

// The current values of properties by name, for the replays of the threaded
// client's recordings. The shader library installs it; without it a recorded
// value is the constant it was written with.
class GfxPropertyServices : public Service<GfxPropertyServices>
{
public:
    static constexpr const char* kServiceName = "The shader properties";
    static constexpr const char* kMissingText =
        "Shader properties are not built into this program: recorded draws keep the values they were recorded with";
    virtual ~GfxPropertyServices();

    // The current binding of a texture property that no sheet of the draw held.
    virtual void CurrentTexEnv(int textureName, TexEnvData* out);
    // The current value of a property that no sheet of the draw held.
    virtual float CurrentFloat(int nameID);
    virtual void CurrentVector(int nameID, float out[4]);
};
