/*
 * Judges Direct3D 11 compute and stream-output setups as plain data, without touching a device.
 * Four checks compare what the caller hands in with fixed rules and answer a sentence about the
 * first rule broken, or an empty string when none is. They share no state, and the order of the
 * tests inside each decides which fault gets reported. A buffer description must pass its own
 * check before a view of it is checked, because the view check divides by the stride. The
 * stream-output and dispatch checks need a D3D11ShaderListing that is already filled.
 */
#include "Platform/Direct3D11/D3D11ModelCompute.h"

#include <strings.h>

// Flag combinations are tested before sizes. A description with none of the three misc flags and
// no unordered access, such as a plain vertex buffer, falls through to the empty answer whatever
// its width or usage.
std::string CheckComputeBufferDesc(const D3D11_BUFFER_DESC& desc, D3D_FEATURE_LEVEL level)
{
    const UINT misc = desc.MiscFlags;
    const UINT known = D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS | D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS |
                       D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    // Foreign bits are refused first, so the tests below need to reason about three flags only.
    if (misc & ~known)
        return "misc flags " + std::to_string(misc) + " are not modelled";
    if ((desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS) && level < D3D_FEATURE_LEVEL_11_0)
        return "unordered access below feature level 11.0";
    if ((desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS) && desc.Usage != D3D11_USAGE_DEFAULT)
        return "unordered access to a buffer of usage " + std::to_string(desc.Usage);
    if ((misc & D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS) && level < D3D_FEATURE_LEVEL_11_0)
        return "draw-indirect arguments below feature level 11.0";
    if ((misc & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) && (misc & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS))
        return "a structured buffer cannot allow raw views";
    if ((misc & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) && (misc & D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS))
        return "a structured buffer cannot hold draw-indirect arguments";
    if (misc & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED)
    {
        const UINT stride = desc.StructureByteStride;
        // The zero test must stay ahead of the width test, which divides by the stride. With
        // stride 12 a width of 120 holds 10 structures and passes, while a width of 100 leaves 4
        // bytes over and fails.
        if (stride == 0 || stride % 4 != 0 || stride > 2048)
            return "structure stride " + std::to_string(stride) + " (a multiple of 4, at most 2048)";
        if (desc.ByteWidth % stride != 0)
            return "width " + std::to_string(desc.ByteWidth) + " is no multiple of the structure stride " +
                   std::to_string(stride);
    }
    if ((misc & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS) && desc.ByteWidth % 4 != 0)
        return "a raw buffer of " + std::to_string(desc.ByteWidth) + " bytes (a multiple of 4)";
    if ((misc & (D3D11_RESOURCE_MISC_BUFFER_STRUCTURED | D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS)) &&
        !(desc.BindFlags & (D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS)))
        return "a structured or raw buffer that no view can read";
    return std::string();
}

// Settles the binding, then the size of one element from the kind of view, then the flags, and
// last the range, which needs that element size.
std::string CheckBufferView(const D3D11_BUFFER_DESC& buffer, bool unorderedAccess, DXGI_FORMAT format, UINT first,
                            UINT count, bool raw, UINT uavFlags)
{
    const UINT bind = unorderedAccess ? D3D11_BIND_UNORDERED_ACCESS : D3D11_BIND_SHADER_RESOURCE;
    if (!(buffer.BindFlags & bind))
        return std::string("the buffer was not made for ") + (unorderedAccess ? "unordered access" : "shader reads");
    const bool structured = buffer.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    UINT elementBytes = 0;
    if (raw)
    {
        if (format != DXGI_FORMAT_R32_TYPELESS)
            return "a raw view of format " + std::to_string(format) + " (R32_TYPELESS only)";
        if (!(buffer.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS))
            return "a raw view of a buffer that does not allow raw views";
        // A raw view counts in 4-byte words, so first and count are words here and not bytes.
        elementBytes = 4;
    }
    else if (structured)
    {
        if (format != DXGI_FORMAT_UNKNOWN)
            return "a view of a structured buffer with format " + std::to_string(format) + " (UNKNOWN only)";
        // Taken as it stands: a description that skipped CheckComputeBufferDesc could carry a
        // stride of 0 and make the division below fail.
        elementBytes = buffer.StructureByteStride;
    }
    else
        return "typed buffer views are not modelled";
    if (uavFlags & ~(D3D11_BUFFER_UAV_FLAG_RAW | D3D11_BUFFER_UAV_FLAG_APPEND | D3D11_BUFFER_UAV_FLAG_COUNTER))
        return "view flags " + std::to_string(uavFlags);
    // Keeps just the two flags that exclude each other. Both set equals the full mask and is
    // refused; one alone is nonzero and demands a structured buffer.
    const UINT hidden = uavFlags & (D3D11_BUFFER_UAV_FLAG_APPEND | D3D11_BUFFER_UAV_FLAG_COUNTER);
    if (hidden == (D3D11_BUFFER_UAV_FLAG_APPEND | D3D11_BUFFER_UAV_FLAG_COUNTER))
        return "a view cannot be an append and a counter view at once";
    if (hidden && (!structured || raw))
        return "an append or counter view of a buffer that is not structured";
    const uint64_t elements = buffer.ByteWidth / elementBytes;
    // The sum is taken in 64 bits, because first 0xFFFFFFFF with count 2 would wrap to 1 and pass.
    // For 64 bytes at stride 16 there are 4 elements: first 2 with count 2 fits, count 3 does not.
    if (count == 0 || uint64_t(first) + count > elements)
        return "elements " + std::to_string(first) + " to " + std::to_string(uint64_t(first) + count) +
               " of a buffer of " + std::to_string(elements);
    return std::string();
}

std::string CheckStreamOutputDeclaration(const D3D11ShaderListing& shader, const D3D11_SO_DECLARATION_ENTRY* entries,
                                         UINT entryCount, const UINT* strides, UINT strideCount,
                                         UINT rasterizedStream, D3D_FEATURE_LEVEL level)
{
    if (level < D3D_FEATURE_LEVEL_10_0)
        return "stream output below feature level 10.0";
    if (shader.programType != kD3D11ProgramVertex && shader.programType != kD3D11ProgramGeometry)
        return "stream output from a shader that is neither a vertex nor a geometry shader";
    if (entryCount == 0 || entryCount > 64 || !entries)
        return std::to_string(entryCount) + " declaration entries (1 to 64)";
    if (strideCount != 1 || !strides)
        return std::to_string(strideCount) + " buffer strides (one target is modelled)";
    if (strides[0] == 0 || strides[0] % 4 != 0 || strides[0] > 2048)
        return "stride " + std::to_string(strides[0]) + " (a multiple of 4, at most 2048)";
    // Below 11.0 just stream 0 passes; from 11.0 on streams 0 to 3 pass, as does the constant for
    // no rasterized stream.
    if (level < D3D_FEATURE_LEVEL_11_0 ? rasterizedStream != 0
                                       : rasterizedStream > 3 && rasterizedStream != D3D11_SO_NO_RASTERIZED_STREAM)
        return "rasterized stream " + std::to_string(rasterizedStream) + " at this feature level";
    UINT bytes = 0;
    for (UINT i = 0; i < entryCount; ++i)
    {
        const D3D11_SO_DECLARATION_ENTRY& entry = entries[i];
        const std::string which = "entry " + std::to_string(i);
        if (entry.Stream != 0)
            return which + " writes stream " + std::to_string(entry.Stream) + " (stream 0 is modelled)";
        if (entry.OutputSlot != 0)
            return which + " writes buffer " + std::to_string(entry.OutputSlot);
        // Also keeps the mask below within four bits. Start 2 with count 2 reaches 4 and passes;
        // start 3 with count 2 reaches 5 and fails.
        if (entry.ComponentCount == 0 || entry.StartComponent + entry.ComponentCount > 4)
            return which + " writes components " + std::to_string(entry.StartComponent) + " to " +
                   std::to_string(entry.StartComponent + entry.ComponentCount);
        // Counted before the name is looked at, since a gap takes up room in the buffer too.
        // Entries of 4 components, a gap of 1 and 3 more make 16 + 4 + 12 = 32 bytes.
        bytes += 4u * entry.ComponentCount;
        if (!entry.SemanticName)
            continue;  // a gap in the buffer
        // One bit per component, shifted to the start: start 1 with count 2 gives 3 << 1 = 6, the
        // y and z bits. An output mask of 7 covers that, a mask of 3 does not.
        const uint8_t wanted = uint8_t(((1u << entry.ComponentCount) - 1) << entry.StartComponent);
        bool found = false;
        for (const D3D11ShaderSignatureElement& output : shader.outputs)
            if (strcasecmp(output.name.c_str(), entry.SemanticName) == 0 && output.semanticIndex == entry.SemanticIndex)
            {
                if ((wanted & ~output.mask) != 0)
                    return which + " \"" + output.name + "\" " + std::to_string(entry.SemanticIndex) +
                           " asks for components the shader does not write";
                // The scan goes on after a match, so if several outputs carry this name and index,
                // each must cover the wanted components.
                found = true;
            }
        if (!found)
            return which + " \"" + entry.SemanticName + "\" " + std::to_string(entry.SemanticIndex) +
                   " is not in the shader's output signature";
    }
    if (bytes != strides[0])
        return "the entries hold " + std::to_string(bytes) + " bytes, the stride is " + std::to_string(strides[0]);
    return std::string();
}

std::string CheckDispatchBindings(const D3D11ShaderListing& kernel, const ModelComputeBindings& bindings)
{
    // In these three loops the slot comes from the shader, so its range is tested before it
    // indexes the bindings array.
    for (UINT slot : kernel.constantBufferSlots)
        if (slot >= D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT || !bindings.constantBuffers[slot])
            return "the kernel's constant buffer cb" + std::to_string(slot) + " is not bound";
    for (UINT slot : kernel.resourceSlots)
        if (slot >= D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT || !bindings.inputs[slot])
            return "the kernel's resource t" + std::to_string(slot) + " is not bound";
    for (UINT slot : kernel.unorderedAccessSlots)
        if (slot >= D3D11_PS_CS_UAV_REGISTER_COUNT || !bindings.outputs[slot])
            return "the kernel's unordered-access view u" + std::to_string(slot) + " is not bound";
    // An empty output ends the inner loop at once; otherwise its null would equal the null of an
    // empty input and report a clash. The pointers stand for resources, not views, so two
    // different views of one buffer do clash.
    for (UINT u = 0; u < D3D11_PS_CS_UAV_REGISTER_COUNT; ++u)
        for (UINT t = 0; bindings.outputs[u] && t < D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT; ++t)
            if (bindings.inputs[t] == bindings.outputs[u])
                return "one resource is bound for reading (t" + std::to_string(t) + ") and writing (u" +
                       std::to_string(u) + ") at once";
    return std::string();
}
