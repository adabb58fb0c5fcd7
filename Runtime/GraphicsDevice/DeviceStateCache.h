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

#include <cstring>
#include <map>

// Descriptors order by their bytes as unsigned values, first difference first.
template <typename Descriptor>
struct GfxStateBytewiseLess
{
    bool operator()(const Descriptor& a, const Descriptor& b) const
    {
        return std::memcmp(&a, &b, sizeof(Descriptor)) < 0;
    }
};
typedef GfxStateBytewiseLess<GfxBlendState> GfxBlendStateLess;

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
    size_t size() const { return m_Records.size(); }

private:
    typedef std::map<Descriptor, Record, GfxStateBytewiseLess<Descriptor>,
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
    bool ShouldApplyBlend(const DeviceBlendState* state, float alphaRef)
    {
        if (m_AppliedValid.blend && state == m_AppliedBlend && alphaRef == m_AppliedAlphaRef)
            return false;
        m_AppliedBlend = state;
        m_AppliedAlphaRef = alphaRef;
        m_AppliedValid.blend = true;
        return true;
    }
    bool ShouldApplyDepth(const DeviceDepthState* state)
    {
        if (m_AppliedValid.depth && state == m_AppliedDepth)
            return false;
        m_AppliedDepth = state;
        m_AppliedValid.depth = true;
        return true;
    }
    bool ShouldApplyStencil(const DeviceStencilState* state, int stencilRef)
    {
        if (m_AppliedValid.stencil && state == m_AppliedStencil && stencilRef == m_AppliedStencilRef)
            return false;
        m_AppliedStencil = state;
        m_AppliedStencilRef = stencilRef;
        m_AppliedValid.stencil = true;
        return true;
    }
    bool ShouldApplyRaster(const DeviceRasterState* state)
    {
        if (m_AppliedValid.raster && state == m_AppliedRaster)
            return false;
        m_AppliedRaster = state;
        m_AppliedValid.raster = true;
        return true;
    }

    void InvalidateApplied() { m_AppliedValid = AppliedValid(); }

    size_t GetBlendStateCount() const { return m_Blend.size(); }

private:
    GfxStateObjectMap<GfxBlendState, BlendRecord> m_Blend;
    GfxStateObjectMap<GfxDepthState, DepthRecord> m_Depth;
    GfxStateObjectMap<GfxStencilState, StencilRecord> m_Stencil;
    GfxStateObjectMap<GfxRasterState, RasterRecord> m_Raster;

    // Separate validity flags: any pointer and value, null included, may be
    // what was applied last.
    struct AppliedValid
    {
        bool blend = false;
        bool depth = false;
        bool stencil = false;
        bool raster = false;
    };
    AppliedValid m_AppliedValid;
    const DeviceBlendState* m_AppliedBlend = nullptr;
    float m_AppliedAlphaRef = 0.0f;
    const DeviceDepthState* m_AppliedDepth = nullptr;
    const DeviceStencilState* m_AppliedStencil = nullptr;
    int m_AppliedStencilRef = 0;
    const DeviceRasterState* m_AppliedRaster = nullptr;
};
