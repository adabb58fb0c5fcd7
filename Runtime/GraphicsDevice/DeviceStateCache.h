#pragma once
// The state-object cache and the setters' short cut that every device shares.
// A device keeps one, parameterised by its own record types (each derived from
// DeviceBlendState and friends, adding the API's translated values):
//
//   const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override
//   {
//       return m_States.CreateBlendState(state, [](MyBlendRecord& record) { ...translate... });
//   }
//   void SetBlendState(const DeviceBlendState* state, float alphaRef) override
//   {
//       if (!m_States.ShouldApplyBlend(state, alphaRef))
//           return;
//       ...call the API...
//   }
//
// Create returns the record already made for a byte-identical descriptor, so a
// pointer compare is a state compare; records live until the cache dies.
// InvalidateApplied makes the next set of each kind reach the API again.

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

// Descriptors hash and compare by their bytes, four at a time (every
// descriptor is a whole number of 32-bit words, its padding zeroed): a render
// loop asks for several records per draw, and a look-up must cost less than
// the state change it saves.
template <typename Descriptor>
struct GfxStateBytewise
{
    static_assert(sizeof(Descriptor) % sizeof(uint32_t) == 0, "descriptors are whole 32-bit words");
    static constexpr size_t kWords = sizeof(Descriptor) / sizeof(uint32_t);

    size_t operator()(const Descriptor& descriptor) const
    {
        uint32_t words[kWords];
        std::memcpy(words, &descriptor, sizeof(words));
        uint64_t hash = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < kWords; ++i)
            hash = (hash ^ words[i]) * 0xFF51AFD7ED558CCDull;
        return size_t(hash ^ (hash >> 32));
    }
    bool operator()(const Descriptor& a, const Descriptor& b) const
    {
        uint32_t x[kWords], y[kWords];
        std::memcpy(x, &a, sizeof(x));
        std::memcpy(y, &b, sizeof(y));
        uint32_t differ = 0;
        for (size_t i = 0; i < kWords; ++i)
            differ |= x[i] ^ y[i];
        return differ == 0;
    }
};

template <typename Descriptor, typename Record>
class GfxStateObjectMap
{
public:
    template <typename Translate>
    const Record* Create(const Descriptor& descriptor, Translate&& translate)
    {
        typename Map::iterator found = m_Records.find(descriptor);
        if (found != m_Records.end())
            return &found->second;
        Record& record = m_Records[descriptor];
        record.sourceState = descriptor;
        translate(record);
        return &record;
    }

private:
    // Nodes stay where they are when the table grows: the records handed out stay valid.
    typedef std::unordered_map<Descriptor, Record, GfxStateBytewise<Descriptor>, GfxStateBytewise<Descriptor>,
                               stl_allocator<std::pair<const Descriptor, Record>, kMemGfxDevice>>
        Map;
    Map m_Records;
};

template <typename BlendRecord = DeviceBlendState, typename DepthRecord = DeviceDepthState,
          typename StencilRecord = DeviceStencilState, typename RasterRecord = DeviceRasterState>
class DeviceStateCache
{
public:
    template <typename Translate>
    const BlendRecord* CreateBlendState(const GfxBlendState& state, Translate&& translate)
    {
        return m_Blend.Create(state, translate);
    }
    template <typename Translate>
    const DepthRecord* CreateDepthState(const GfxDepthState& state, Translate&& translate)
    {
        return m_Depth.Create(state, translate);
    }
    template <typename Translate>
    const StencilRecord* CreateStencilState(const GfxStencilState& state, Translate&& translate)
    {
        return m_Stencil.Create(state, translate);
    }
    template <typename Translate>
    const RasterRecord* CreateRasterState(const GfxRasterState& state, Translate&& translate)
    {
        return m_Raster.Create(state, translate);
    }

    // Each answers whether the API must hear of the state and, when it must,
    // remembers it as applied.
    bool ShouldApplyBlend(const DeviceBlendState* state, float alphaRef) { return m_AppliedBlend.Apply(state, alphaRef); }
    bool ShouldApplyDepth(const DeviceDepthState* state) { return m_AppliedDepth.Apply(state, 0); }
    bool ShouldApplyStencil(const DeviceStencilState* state, int stencilRef)
    {
        return m_AppliedStencil.Apply(state, stencilRef);
    }
    bool ShouldApplyRaster(const DeviceRasterState* state) { return m_AppliedRaster.Apply(state, 0); }

    void InvalidateApplied()
    {
        m_AppliedBlend.valid = false;
        m_AppliedDepth.valid = false;
        m_AppliedStencil.valid = false;
        m_AppliedRaster.valid = false;
    }

private:
    GfxStateObjectMap<GfxBlendState, BlendRecord> m_Blend;
    GfxStateObjectMap<GfxDepthState, DepthRecord> m_Depth;
    GfxStateObjectMap<GfxStencilState, StencilRecord> m_Stencil;
    GfxStateObjectMap<GfxRasterState, RasterRecord> m_Raster;

    // The last state handed to the API. A separate validity flag, because any
    // pointer and value, null included, may be what was applied last.
    template <typename Record, typename Value>
    struct Applied
    {
        bool valid = false;
        const Record* record = nullptr;
        Value value = Value();

        bool Apply(const Record* newRecord, Value newValue)
        {
            if (valid && newRecord == record && newValue == value)
                return false;
            record = newRecord;
            value = newValue;
            valid = true;
            return true;
        }
    };
    Applied<DeviceBlendState, float> m_AppliedBlend;   // with the alpha reference
    Applied<DeviceDepthState, int> m_AppliedDepth;
    Applied<DeviceStencilState, int> m_AppliedStencil; // with the stencil reference
    Applied<DeviceRasterState, int> m_AppliedRaster;
};
