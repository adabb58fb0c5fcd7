#pragma once
// The values of a recorded stretch of device calls that came from global
// shader properties, the device's built-in values or a default rather than
// from the draw's own sheet. A replay looks each up again on the main thread
// and puts the current value into the recorded bytes, so a recorded pass
// follows a global property changed after it was recorded:
//
//   tables.AddPatchableVector(color, offsetOfTheColourInTheRecording, builtins);
//   ...
//   tables.WritePatchValues(writer);         // replay through the worker
//   tables.ReadPatchValues(reader, data);    // the worker patches the recording
//
// Five lists, and the values always travel in their order: floats, vectors,
// matrices, texture bindings, integers. An entry names its property and, for
// a built-in value, points at it in the device's table; any other value is
// looked up by name through GfxPropertyServices (the global sheet's storage
// moves as it grows, and property sheets belong to the shader library above
// this one). The worker never reads a sheet.

#include "Runtime/CoreServices/Modules/Service.h"

#include <cstdint>
#include <vector>

class BuiltinShaderParamValues;
class GfxCommandReader;
class GfxCommandWriter;
class TexEnv;
struct GfxRecordedFloat;
struct GfxRecordedVector;
struct TexEnvData;

// The kinds of value, in the order their lists travel.
enum GfxPatchKind : int
{
    kGfxPatchFloat = 0,   // 4 bytes
    kGfxPatchVector = 1,  // 16 bytes
    kGfxPatchMatrix = 2,  // 64 bytes: the floats of a counted value, after its count word
    kGfxPatchTexEnv = 3,  // 16 and/or 64 bytes of an 80-byte TexEnvData, by its flags
    kGfxPatchInteger = 4, // 4 bytes
};

// What of a texture binding a replay looks up again.
enum GfxTexEnvPatchFlags : uint8_t
{
    kGfxTexEnvFixed = 0,
    // The first 16 bytes: texture, name, mip bias and the packed dimension
    // and coordinate generation (its identity bit stays as recorded).
    kGfxTexEnvBindingLooked = 1 << 0,
    // The 64-byte matrix that follows them.
    kGfxTexEnvMatrixLooked = 1 << 1,
};

// A texture binding of the recorded bytes that did not all come from the
// draw's own sheet.
struct GfxTexEnvPatch
{
    int32_t textureName = -1;   // the texture property
    int32_t matrixName = -1;    // its texture-matrix property, -1 none
    // The global or built-in binding the property resolved to, read again at
    // each replay; null when it resolved to nothing: the name is looked up again.
    TexEnv* binding = nullptr;
    int32_t dimension = 5;      // the dimension asked for (5: any)
    uint32_t offset = 0;        // of the TexEnvData in the recorded bytes
    uint8_t flags = kGfxTexEnvFixed;
    // The used share of a padded texture a fixed binding scales a looked-up matrix by.
    float uvScale[2] = {1.0f, 1.0f};
};

struct GfxPatchEntry
{
    int32_t nameID;
    const float* source;  // a built-in value of the recording device; null: looked up by name
    uint32_t offset;      // in the recorded bytes
};

class GfxPatchTables
{
public:
    // A value at offset of the recorded bytes. One the draw's sheet gave
    // (name -1) stays as recorded; any other is looked up at each replay. A
    // vector without a name of its own patches its named components.
    void AddPatchableFloat(const GfxRecordedFloat& value, uint32_t offset, const BuiltinShaderParamValues& builtins);
    void AddPatchableVector(const GfxRecordedVector& value, uint32_t offset, const BuiltinShaderParamValues& builtins);
    // offset: of the counted value's first float.
    void AddPatchableMatrix(int nameID, uint32_t offset, const BuiltinShaderParamValues& builtins);
    void AddPatchableInteger(int nameID, uint32_t offset);
    // Nothing when neither the binding nor its matrix is looked up.
    void AddPatchableTexEnv(const GfxTexEnvPatch& patch);

    void Clear();
    bool IsEmpty() const;
    const std::vector<GfxPatchEntry>& GetFloats() const { return m_Floats; }
    const std::vector<GfxPatchEntry>& GetVectors() const { return m_Vectors; }
    const std::vector<GfxPatchEntry>& GetMatrices() const { return m_Matrices; }
    const std::vector<GfxTexEnvPatch>& GetTexEnvs() const { return m_TexEnvs; }
    const std::vector<GfxPatchEntry>& GetIntegers() const { return m_Integers; }

    // The current values, in list order, after a replay command.
    void WritePatchValues(GfxCommandWriter& writer) const;
    // Reads what WritePatchValues wrote into data (size bytes); false when the
    // stream or an entry does not fit: the stream is broken.
    bool ReadPatchValues(GfxCommandReader& reader, uint8_t* data, uint32_t size) const;
    // Puts the current values straight into the entries inside
    // [begin, begin + size) of the recorded bytes; data holds that range.
    void ApplyPatchValues(uint8_t* data, uint32_t begin, uint32_t size) const;

private:
    std::vector<GfxPatchEntry> m_Floats;
    std::vector<GfxPatchEntry> m_Vectors;
    std::vector<GfxPatchEntry> m_Matrices;
    std::vector<GfxTexEnvPatch> m_TexEnvs;
    std::vector<GfxPatchEntry> m_Integers;
};

// The current values of properties by name, for the replays of the threaded
// client's recordings. The shader library installs it; without it only the
// built-in values follow, and every other looked-up value replays as its default.
class GfxPropertyServices : public Service<GfxPropertyServices>
{
public:
    static constexpr const char* kServiceName = "The shader properties";
    static constexpr const char* kMissingText =
        "Shader properties are not built into this program: recorded draws keep the values they were recorded with";
    virtual ~GfxPropertyServices();

    // The whole record of a texture binding no sheet of the draw held: its
    // binding (or the name's, without one) with the patch's matrix property.
    virtual void CurrentTexEnv(const GfxTexEnvPatch& patch, TexEnvData* out);
    // The current value of a property that no sheet of the draw held: 0, zero
    // vectors and the identity matrix (also for fewer than 16 floats) when missing.
    virtual float CurrentFloat(int nameID);
    virtual void CurrentVector(int nameID, float out[4]);
    virtual void CurrentMatrix(int nameID, float out[16]);
    virtual int32_t CurrentInteger(int nameID);
};
