/*
 * Declares the types, constants and pure virtual interfaces through which engine code talks to the
 * device model; the only function bodies are the two small GUID helpers. Control starts at the two
 * function pointer types at the end: one yields a device with its immediate context, the other a
 * DXGI factory, which makes swap chains. The device creates resources, views, states and shaders,
 * and the context then binds, fills, draws with and reads them back. Descriptions travel as plain
 * structs, failures as HRESULTs, and object lifetime as reference counts. The set and order of
 * virtual methods differ from the Windows SDK's, so these interfaces cannot be laid over the
 * system's own objects.
 */
#pragma once
// The slice of Direct3D 11 and DXGI the engine calls: factories, adapters and
// outputs, the device and its immediate context, 2D textures and their views,
// queries, swap chains, state objects, constant buffers, shaders and input
// layouts. This machine has no Direct3D, so the layer is an
// in-memory device model (D3D11Model.h): "d3d11.dll" through LoadLibraryW
// (WinShell.h) answers "D3D11CreateDevice", "dxgi.dll" "CreateDXGIFactory".
//
//   HMODULE d3d11 = LoadLibraryW(u"d3d11.dll");
//   auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(GetProcAddress(d3d11, "D3D11CreateDevice"));
//   create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_SINGLETHREADED, levels, count,
//          D3D11_SDK_VERSION, &device, &level, &context);
//
// Interface identities are the layer's own; only the debug-name key is the
// well-known one, since tools read names under it. Later device issues add
// the calls their code makes.

#include "Platform/Windows/WinCom.h"
#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/WinShell.h"  // E_INVALIDARG, HMODULE loading

#include <cstdint>

// The window type is left incomplete, so a handle can be stored, compared and passed but not
// dereferenced.
struct HWND__;
typedef HWND__* HWND;
typedef uint32_t ULONG;
typedef _GUID IID;
typedef const _GUID& REFIID;
typedef const _GUID& REFGUID;

// Compares member by member and stops at the first difference. The three integers come first
// because they settle most mismatches before the eight trailing bytes are walked.
inline bool IsEqualGUID(const _GUID& a, const _GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

// The top bit of an HRESULT marks failure. These literals exceed the range of a signed 32-bit
// integer, hence the unsigned suffix and the explicit cast; the results are negative, so a sign
// test sees them as errors.
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
// In DXGI this is also how an enumeration ends: a loop over EnumAdapters or EnumOutputs raises the
// index until this code comes back, so it is not necessarily an error.
constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
// In Direct3D this reports a resource the GPU is still using when the caller asked not to wait. It
// means try again later, not that the call was wrong.
constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = static_cast<HRESULT>(0x887A000Au);

// The key under which SetPrivateData keeps an object's debug name.
constexpr _GUID WKPDID_D3DDebugObjectName = {0x429B8C22, 0x9188, 0x4B0C, {0x87, 0x42, 0xAC, 0xB0, 0xBF, 0x85, 0xC2, 0x00}};

// The layer's interface identities: {5A5A110x-...}.
constexpr _GUID MakeModelIID(DWORD n)
{
    // The number goes in twice, added to Data1 and as the last byte of Data4. MakeModelIID(17),
    // the 2D texture, has Data1 0x5A5A1111 and last byte 0x11. The last byte wraps past 255, while
    // Data1 still tells such numbers apart.
    return {0x5A5A1100u + n, 0xD311, 0x4D11, {0x5A, 0x52, 0x56, 0x4F, 0x00, 0x00, 0x00, uint8_t(n)}};
}
// The argument is the whole identity, so each constant in this list needs its own number. Reusing
// one would make two interfaces compare equal in IsEqualGUID, and a query for one could be
// answered with the other.
constexpr _GUID IID_IUnknown = MakeModelIID(0);
constexpr _GUID IID_IDXGIObject = MakeModelIID(1);
constexpr _GUID IID_IDXGIFactory = MakeModelIID(2);
constexpr _GUID IID_IDXGIFactory1 = MakeModelIID(3);
constexpr _GUID IID_IDXGIFactory2 = MakeModelIID(4);
constexpr _GUID IID_IDXGIAdapter = MakeModelIID(5);
constexpr _GUID IID_IDXGIOutput = MakeModelIID(6);
constexpr _GUID IID_IDXGIDevice = MakeModelIID(7);
constexpr _GUID IID_IDXGISwapChain = MakeModelIID(8);
constexpr _GUID IID_IDXGISwapChain1 = MakeModelIID(9);
constexpr _GUID IID_ID3D11Device = MakeModelIID(10);
constexpr _GUID IID_ID3D11Device1 = MakeModelIID(11);
constexpr _GUID IID_ID3D11Device2 = MakeModelIID(12);
constexpr _GUID IID_ID3D11DeviceContext = MakeModelIID(13);
constexpr _GUID IID_ID3D11DeviceContext1 = MakeModelIID(14);
constexpr _GUID IID_ID3D11DeviceContext2 = MakeModelIID(15);
constexpr _GUID IID_ID3D11Resource = MakeModelIID(16);
constexpr _GUID IID_ID3D11Texture2D = MakeModelIID(17);
constexpr _GUID IID_ID3D11Texture3D = MakeModelIID(18);

// The major version sits in the top hexadecimal digit and the minor in the next: 0xA100 is 10.1.
// The values grow with capability, so levels can be compared with < and >=, as 0x9300 < 0xA000
// shows.
enum D3D_FEATURE_LEVEL : UINT
{
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_2 = 0x9200,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xA000,
    D3D_FEATURE_LEVEL_10_1 = 0xA100,
    D3D_FEATURE_LEVEL_11_0 = 0xB000,
};

enum D3D_DRIVER_TYPE : UINT
{
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
};

// The numbers are those of the DXGI standard and are not listed in ascending order here. A
// typeless format fixes only the bit layout: a resource is created with it, and each view then
// picks a typed format of the same family, which is how one texture serves two interpretations.
enum DXGI_FORMAT : UINT
{
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
    DXGI_FORMAT_R32G32B32A32_SINT = 4,
    DXGI_FORMAT_R32G32B32_FLOAT = 6,
    DXGI_FORMAT_R32G32_FLOAT = 16,
    DXGI_FORMAT_R32G32_SINT = 18,
    DXGI_FORMAT_R16G16_FLOAT = 34,
    DXGI_FORMAT_R32_UINT = 42,
    DXGI_FORMAT_R32_SINT = 43,
    DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
    // The 32-bit depth family: a texture created typeless can be written through a D32_FLOAT depth
    // view and sampled through an R32_FLOAT shader view.
    DXGI_FORMAT_R32_TYPELESS = 39,
    DXGI_FORMAT_D32_FLOAT = 40,
    DXGI_FORMAT_R32_FLOAT = 41,
    // The same scheme with stencil: the texture takes the typeless format, its depth view
    // D24_UNORM_S8_UINT, and its shader view R24_UNORM_X8_TYPELESS, which reads the 24 depth bits
    // and ignores the other eight.
    DXGI_FORMAT_R24G8_TYPELESS = 44,
    DXGI_FORMAT_D24_UNORM_S8_UINT = 45,
    DXGI_FORMAT_R24_UNORM_X8_TYPELESS = 46,
    DXGI_FORMAT_R8G8B8A8_TYPELESS = 27,
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    // Same bits as the format above; the difference is that the hardware converts sRGB to linear
    // when sampling and back when writing. Confusing the two changes brightness, not layout.
    DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
    DXGI_FORMAT_R16_TYPELESS = 53,
    DXGI_FORMAT_D16_UNORM = 55,
    DXGI_FORMAT_R16_UNORM = 56,
    DXGI_FORMAT_R16_UINT = 57,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    // Textures and render textures.
    DXGI_FORMAT_R32G32B32A32_TYPELESS = 1,
    DXGI_FORMAT_R16G16B16A16_TYPELESS = 9,
    DXGI_FORMAT_R16G16B16A16_UNORM = 11,
    DXGI_FORMAT_R32G32_TYPELESS = 15,
    DXGI_FORMAT_R10G10B10A2_TYPELESS = 23,
    DXGI_FORMAT_R10G10B10A2_UNORM = 24,
    DXGI_FORMAT_R16G16_TYPELESS = 33,
    DXGI_FORMAT_R16_FLOAT = 54,
    DXGI_FORMAT_R8_TYPELESS = 60,
    DXGI_FORMAT_R8_UNORM = 61,
    DXGI_FORMAT_A8_UNORM = 65,
    // Block-compressed formats store 4x4 texel blocks, 8 bytes each for BC1 and 16 for BC2 and
    // BC3. Pitches therefore count blocks: a BC1 row 256 texels wide is 64 blocks, or 512 bytes,
    // and covers four texel rows.
    DXGI_FORMAT_BC1_TYPELESS = 70,
    DXGI_FORMAT_BC1_UNORM = 71,
    DXGI_FORMAT_BC1_UNORM_SRGB = 72,
    DXGI_FORMAT_BC2_TYPELESS = 73,
    DXGI_FORMAT_BC2_UNORM = 74,
    DXGI_FORMAT_BC2_UNORM_SRGB = 75,
    DXGI_FORMAT_BC3_TYPELESS = 76,
    DXGI_FORMAT_BC3_UNORM = 77,
    DXGI_FORMAT_BC3_UNORM_SRGB = 78,
    DXGI_FORMAT_B8G8R8A8_TYPELESS = 90,
    DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
};

// A fraction keeps rates exact that a whole number cannot: 60000/1001 is 59.94 Hz, 60/1 is 60 Hz.
struct DXGI_RATIONAL
{
    UINT Numerator;
    UINT Denominator;
};

// A Count of 1 with Quality 0 means no multisampling. For higher counts, Quality must be below the
// number that CheckMultisampleQualityLevels reports for the same format and count.
struct DXGI_SAMPLE_DESC
{
    UINT Count;
    UINT Quality;
};

enum DXGI_MODE_SCANLINE_ORDER : UINT
{
    DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0,
};
enum DXGI_MODE_SCALING : UINT
{
    DXGI_MODE_SCALING_UNSPECIFIED = 0,
};

struct DXGI_MODE_DESC
{
    UINT Width;
    UINT Height;
    DXGI_RATIONAL RefreshRate;
    DXGI_FORMAT Format;
    DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
    DXGI_MODE_SCALING Scaling;
};

// Usage values are bits and can be joined: a back buffer that is both drawn to and sampled has
// 0x10 | 0x20 = 0x30.
typedef UINT DXGI_USAGE;
constexpr DXGI_USAGE DXGI_USAGE_SHADER_INPUT = 0x10;
constexpr DXGI_USAGE DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;

// The values follow DXGI, which is why 2 is skipped. The flip model needs at least two buffers and
// does not accept multisampled ones, so choosing it also constrains BufferCount and SampleDesc.
enum DXGI_SWAP_EFFECT : UINT
{
    DXGI_SWAP_EFFECT_DISCARD = 0,
    DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
    DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
};
enum DXGI_SCALING : UINT
{
    DXGI_SCALING_STRETCH = 0,
};
enum DXGI_ALPHA_MODE : UINT
{
    DXGI_ALPHA_MODE_UNSPECIFIED = 0,
};
constexpr UINT DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH = 2;
// These are bits for MakeWindowAssociation; both together are 3. They turn off DXGI's own reaction
// to window messages and to Alt+Enter, leaving full-screen switching to the application.
constexpr UINT DXGI_MWA_NO_WINDOW_CHANGES = 1;
constexpr UINT DXGI_MWA_NO_ALT_ENTER = 2;

// The older description, which carries the window, the windowed flag and the refresh rate itself.
// In DXGI a zero width or height in BufferDesc takes the size of the output window's client area.
struct DXGI_SWAP_CHAIN_DESC
{
    DXGI_MODE_DESC BufferDesc;
    DXGI_SAMPLE_DESC SampleDesc;
    DXGI_USAGE BufferUsage;
    UINT BufferCount;
    HWND OutputWindow;
    BOOL Windowed;
    DXGI_SWAP_EFFECT SwapEffect;
    UINT Flags;
};

// Unlike the older description, this one has no window, refresh rate or windowed flag.
// CreateSwapChainForHwnd takes the window as an argument and the other two in
// DXGI_SWAP_CHAIN_FULLSCREEN_DESC.
struct DXGI_SWAP_CHAIN_DESC1
{
    UINT Width;
    UINT Height;
    DXGI_FORMAT Format;
    BOOL Stereo;
    DXGI_SAMPLE_DESC SampleDesc;
    DXGI_USAGE BufferUsage;
    UINT BufferCount;
    DXGI_SCALING Scaling;
    DXGI_SWAP_EFFECT SwapEffect;
    DXGI_ALPHA_MODE AlphaMode;
    UINT Flags;
};

struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC
{
    DXGI_RATIONAL RefreshRate;
    DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
    DXGI_MODE_SCALING Scaling;
    BOOL Windowed;
};

// One 64-bit identifier split in two, so two adapters are the same only when both halves match.
struct LUID
{
    DWORD LowPart;
    LONG HighPart;
};

struct DXGI_ADAPTER_DESC
{
    // A fixed array of 16-bit characters that includes the terminator, leaving at most 127 for the
    // text.
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
};

struct DXGI_OUTPUT_DESC
{
    WCHAR DeviceName[32];
    BOOL AttachedToDesktop;
};

// Usage decides who may touch the data. In Direct3D 11 immutable resources need their contents at
// creation, dynamic ones are rewritten by the CPU through Map, and staging ones can be read back
// but cannot be bound to the pipeline, so their BindFlags must be 0.
enum D3D11_USAGE : UINT
{
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3,
};

// Bind flags are bits, and a resource must be created with each role it will play, since a view
// cannot add one later. A render texture that is also sampled needs 0x8 | 0x20 = 0x28.
constexpr UINT D3D11_BIND_VERTEX_BUFFER = 0x1;
constexpr UINT D3D11_BIND_INDEX_BUFFER = 0x2;
constexpr UINT D3D11_BIND_SHADER_RESOURCE = 0x8;
constexpr UINT D3D11_BIND_STREAM_OUTPUT = 0x10;
constexpr UINT D3D11_BIND_RENDER_TARGET = 0x20;
constexpr UINT D3D11_BIND_DEPTH_STENCIL = 0x40;
constexpr UINT D3D11_BIND_UNORDERED_ACCESS = 0x80;
// In Direct3D 11 this flag also requires the render target and shader resource bind flags, because
// mip generation reads one level and draws into the next.
constexpr UINT D3D11_RESOURCE_MISC_GENERATE_MIPS = 0x1;
// Cube faces are array slices, so ArraySize must be a multiple of 6.
constexpr UINT D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4;
constexpr UINT D3D11_RESOURCE_MISC_GDI_COMPATIBLE = 0x200;
constexpr UINT D3D11_RESOURCE_MISC_TILE_POOL = 0x20000;
constexpr UINT D3D11_RESOURCE_MISC_TILED = 0x40000;

// Tiled resources: 64 KB tiles of a tiled resource mapped onto tiles of a
// tile pool (a buffer made with D3D11_RESOURCE_MISC_TILE_POOL).
constexpr UINT D3D11_2_TILED_RESOURCE_TILE_SIZE_IN_BYTES = 65536;
// Flags for one range in UpdateTileMappings: NULL unmaps the tiles, SKIP leaves their current
// mapping alone, and REUSE_SINGLE_TILE points the whole range at one pool tile. With no flag, the
// range takes consecutive pool tiles from its start offset.
constexpr UINT D3D11_TILE_RANGE_NULL = 0x1;
constexpr UINT D3D11_TILE_RANGE_SKIP = 0x2;
constexpr UINT D3D11_TILE_RANGE_REUSE_SINGLE_TILE = 0x4;
// A promise by the caller that the tiles concerned are not in use by work already submitted to the
// GPU; breaking it gives undefined contents.
constexpr UINT D3D11_TILE_MAPPING_NO_OVERWRITE = 0x1;
constexpr UINT D3D11_TILE_COPY_NO_OVERWRITE = 0x1;

// X, Y and Z count tiles, not texels: with tiles 128 texels wide, the texel column 300 falls in
// tile X = 2.
struct D3D11_TILED_RESOURCE_COORDINATE
{
    UINT X, Y, Z;
    UINT Subresource;
};

// With bUseBox set the region is a box and NumTiles must equal the product of its sides, so 4 x 2
// x 1 needs 8. Without it, NumTiles tiles are taken in the resource's tile order and the sides are
// ignored.
struct D3D11_TILE_REGION_SIZE
{
    UINT NumTiles;
    BOOL bUseBox;
    UINT Width;
    uint16_t Height;
    uint16_t Depth;
};

// Mips too small to fill whole tiles share a common set of packed tiles. They are mapped as a
// unit, so code that streams mips one by one must stop at NumStandardMips.
struct D3D11_PACKED_MIP_DESC
{
    uint8_t NumStandardMips;
    uint8_t NumPackedMips;
    UINT NumTilesForPackedMips;
    UINT StartTileIndexInOverallResource;
};

// The shape depends on the format because a tile is always 64 KB: at 4 bytes per texel it is 128 x
// 128, since 128 * 128 * 4 = 65536.
struct D3D11_TILE_SHAPE
{
    UINT WidthInTexels, HeightInTexels, DepthInTexels;
};

struct D3D11_SUBRESOURCE_TILING
{
    UINT WidthInTiles;
    uint16_t HeightInTiles, DepthInTiles;
    UINT StartTileIndexInOverallResource;
};
constexpr UINT D3D11_CPU_ACCESS_WRITE = 0x10000;
constexpr UINT D3D11_CPU_ACCESS_READ = 0x20000;
// Tells Direct3D to leave out its locking, so the caller must keep calls to the device and its
// context from overlapping across threads.
constexpr UINT D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1;
constexpr UINT D3D11_SDK_VERSION = 7;
// ClearDepthStencilView takes these as bits: 3 clears both planes, while a single bit leaves the
// other plane's contents as they were.
constexpr UINT D3D11_CLEAR_DEPTH = 0x1;
constexpr UINT D3D11_CLEAR_STENCIL = 0x2;

struct D3D11_TEXTURE2D_DESC
{
    UINT Width;
    UINT Height;
    // In Direct3D 11 a value of 0 asks for the full chain down to 1x1: a 256x256 texture gets 9
    // levels. Multisampled textures must have exactly 1.
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

struct D3D11_TEXTURE3D_DESC
{
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    DXGI_FORMAT Format;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

enum D3D11_RESOURCE_DIMENSION : UINT
{
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_BUFFER = 1,
    D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
    D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

// Texture creation takes an array of these, one per subresource, ordered by mip within each slice:
// index = mip + slice * MipLevels. With 4 mips, mip 1 of slice 2 is entry 9. The row pitch is the
// distance in bytes between rows; the slice pitch matters for 3D textures.
struct D3D11_SUBRESOURCE_DATA
{
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

// The view dimensions the engine makes (the numbering of each view kind's own enumeration).
enum D3D11_RTV_DIMENSION : UINT
{
    D3D11_RTV_DIMENSION_TEXTURE2D = 4,
    D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_RTV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY = 7,
    D3D11_RTV_DIMENSION_TEXTURE3D = 8,
};
// Not interchangeable with the render target numbering: a plain 2D view is 3 here and 4 there, and
// 5 means multisampled here but an array there.
enum D3D11_DSV_DIMENSION : UINT
{
    D3D11_DSV_DIMENSION_TEXTURE2D = 3,
    D3D11_DSV_DIMENSION_TEXTURE2DMS = 5,
};
enum D3D11_SRV_DIMENSION : UINT
{
    D3D11_SRV_DIMENSION_BUFFER = 1,
    D3D11_SRV_DIMENSION_TEXTURE2D = 4,
    D3D11_SRV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_SRV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY = 7,
    D3D11_SRV_DIMENSION_TEXTURE3D = 8,
    D3D11_SRV_DIMENSION_TEXTURECUBE = 9,
    D3D11_SRV_DIMENSION_BUFFEREX = 11,
};
enum D3D11_UAV_DIMENSION : UINT
{
    D3D11_UAV_DIMENSION_UNKNOWN = 0,
    D3D11_UAV_DIMENSION_BUFFER = 1,
    D3D11_UAV_DIMENSION_TEXTURE2D = 4,
    D3D11_UAV_DIMENSION_TEXTURE3D = 8,
};

struct D3D11_TEX2D_ARRAY_VIEW
{
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};

struct D3D11_RENDER_TARGET_VIEW_DESC
{
    DXGI_FORMAT Format;
    D3D11_RTV_DIMENSION ViewDimension;
    // ViewDimension tells which member applies, so it must be set together with that member.
    // Writing one member and naming another makes the reader interpret the same bytes as different
    // fields.
    union
    {
        struct
        {
            UINT MipSlice;
        } Texture2D;
        D3D11_TEX2D_ARRAY_VIEW Texture2DArray;
        struct
        {
            UINT MipSlice;
            UINT FirstWSlice;
            UINT WSize;  // -1: every slice
        } Texture3D;
    };
};

struct D3D11_DEPTH_STENCIL_VIEW_DESC
{
    DXGI_FORMAT Format;
    D3D11_DSV_DIMENSION ViewDimension;
    UINT Flags;
    // A plain member rather than a union: a multisampled texture has a single mip, so its view has
    // no parameter to add.
    struct
    {
        UINT MipSlice;
    } Texture2D;
};

struct D3D11_SHADER_RESOURCE_VIEW_DESC
{
    DXGI_FORMAT Format;
    D3D11_SRV_DIMENSION ViewDimension;
    union
    {
        struct
        {
            UINT MostDetailedMip;
            // Counts levels from MostDetailedMip downwards; in Direct3D, -1 takes the rest of the
            // chain. With 9 levels and a first level of 2, that is 7.
            UINT MipLevels;
        } Texture2D;
        struct
        {
            UINT MostDetailedMip;
            UINT MipLevels;
            UINT FirstArraySlice;
            UINT ArraySize;
        } Texture2DArray;
        // Texture3D and TextureCube views: the mip range only.
        struct
        {
            UINT MostDetailedMip;
            UINT MipLevels;
        } Texture3D;
        struct
        {
            UINT MostDetailedMip;
            UINT MipLevels;
        } TextureCube;
        struct
        {
            // Both buffer fields count elements, not bytes. With 16-byte elements, FirstElement 4
            // starts at byte 64.
            UINT FirstElement;
            UINT NumElements;
        } Buffer;
        // The raw form of a buffer view. In Direct3D 11 a raw view uses DXGI_FORMAT_R32_TYPELESS,
        // so an element is 4 bytes, and the buffer must have been created with the raw views flag.
        struct
        {
            UINT FirstElement;
            UINT NumElements;
            UINT Flags;  // D3D11_BUFFEREX_SRV_FLAG_RAW
        } BufferEx;
    };
};

// Compute: buffers a kernel reads and writes, and their unordered-access views.
constexpr UINT D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS = 0x10;
constexpr UINT D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS = 0x20;
// Structured and raw are alternatives: Direct3D 11 refuses a buffer that asks for both flags.
constexpr UINT D3D11_RESOURCE_MISC_BUFFER_STRUCTURED = 0x40;
constexpr UINT D3D11_BUFFEREX_SRV_FLAG_RAW = 0x1;
constexpr UINT D3D11_BUFFER_UAV_FLAG_RAW = 0x1;
// Append and counter views carry a hidden counter, which needs a structured buffer and a view
// format of DXGI_FORMAT_UNKNOWN. CopyStructureCount reads that counter out.
constexpr UINT D3D11_BUFFER_UAV_FLAG_APPEND = 0x2;
constexpr UINT D3D11_BUFFER_UAV_FLAG_COUNTER = 0x4;


struct D3D11_UNORDERED_ACCESS_VIEW_DESC
{
    DXGI_FORMAT Format;
    D3D11_UAV_DIMENSION ViewDimension;
    union
    {
        struct
        {
            UINT FirstElement;
            UINT NumElements;
            UINT Flags;
        } Buffer;
        struct
        {
            UINT MipSlice;
        } Texture2D;
        struct
        {
            UINT MipSlice;
            UINT FirstWSlice;
            UINT WSize;
        } Texture3D;
    };
};

// The value is built from bits: 0x10 linear minification, 0x4 linear magnification, 0x1 linear
// mip, 0x40 anisotropic, 0x80 comparison. So 0x94 is 0x80 | 0x14, a comparison filter that is
// linear within a mip and point between mips.
enum D3D11_FILTER : UINT
{
    D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
    D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
    D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
    D3D11_FILTER_ANISOTROPIC = 0x55,
    D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT = 0x80,
    D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT = 0x94,
};
enum D3D11_TEXTURE_ADDRESS_MODE : UINT
{
    D3D11_TEXTURE_ADDRESS_WRAP = 1,
    D3D11_TEXTURE_ADDRESS_CLAMP = 3,
};
constexpr UINT D3D11_COMPARISON_LESS = 2;
constexpr UINT D3D11_COMPARISON_LESS_EQUAL = 4;

struct D3D11_SAMPLER_DESC
{
    D3D11_FILTER Filter;
    D3D11_TEXTURE_ADDRESS_MODE AddressU;
    D3D11_TEXTURE_ADDRESS_MODE AddressV;
    D3D11_TEXTURE_ADDRESS_MODE AddressW;
    float MipLODBias;
    // Takes effect with the anisotropic filter. In the same way, ComparisonFunc below takes effect
    // with the comparison filters.
    UINT MaxAnisotropy;
    UINT ComparisonFunc;
    float BorderColor[4];
    // Clamps the computed mip level. A MaxLOD of 0 pins sampling to the most detailed level of the
    // view, so a zero-filled description hides the other mips.
    float MinLOD;
    float MaxLOD;
};
// Shader-resource and sampler slots per stage.
constexpr UINT D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT = 128;
// Slots run from 0 to one below the count, and a setter's firstSlot + count must stay within it:
// starting at 14, at most 2 samplers fit.
constexpr UINT D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT = 16;
constexpr UINT D3D11_PS_CS_UAV_REGISTER_COUNT = 8;
// OMSetRenderTargetsAndUnorderedAccessViews: leave that part as it is.
constexpr UINT D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL = 0xFFFFFFFFu;
// Has the same value as the render target constant above but goes into the uavCount argument,
// whereas that one goes into count. Which part is preserved depends on the argument, not on the
// number.
constexpr UINT D3D11_KEEP_UNORDERED_ACCESS_VIEWS = 0xFFFFFFFFu;

// Stream output: what a geometry stage writes into its target buffers.
constexpr UINT D3D11_SO_NO_RASTERIZED_STREAM = 0xFFFFFFFFu;
// One run of components taken from a shader output. StartComponent + ComponentCount may not pass
// 4: start 1 and count 3 writes y, z and w. In Direct3D 11 a null SemanticName leaves a gap of
// that many components in the buffer.
struct D3D11_SO_DECLARATION_ENTRY
{
    UINT Stream;
    LPCSTR SemanticName;
    UINT SemanticIndex;
    uint8_t StartComponent;
    uint8_t ComponentCount;
    uint8_t OutputSlot;
};

// An event query reports when the GPU has passed a point. A timestamp is a raw tick count, which
// becomes time only with the frequency from a disjoint query, and only if that query reports the
// interval as reliable.
enum D3D11_QUERY : UINT
{
    D3D11_QUERY_EVENT = 0,
    D3D11_QUERY_TIMESTAMP = 2,
    D3D11_QUERY_TIMESTAMP_DISJOINT = 3,
};

struct D3D11_QUERY_DESC
{
    D3D11_QUERY Query;
    UINT MiscFlags;
};

// These are codes, not independent bits, although 3 happens to be 1 | 2. WRITE_NO_OVERWRITE is 5,
// so testing it against D3D11_MAP_READ with & would wrongly match; compare with ==.
enum D3D11_MAP : UINT
{
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    // Gives fresh memory with undefined contents, so the whole resource must be written again.
    // NO_OVERWRITE instead keeps the contents, on the promise that data the GPU may still read is
    // left untouched.
    D3D11_MAP_WRITE_DISCARD = 4,
    D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

enum D3D11_PRIMITIVE_TOPOLOGY : UINT
{
    D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
    D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
    D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2,
    D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
    // Patch lists are numbered 32 plus the control point count, so 3 points give 35. Code can
    // derive the count as value - 32.
    D3D11_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST = 33,
    D3D11_PRIMITIVE_TOPOLOGY_2_CONTROL_POINT_PATCHLIST = 34,
    D3D11_PRIMITIVE_TOPOLOGY_3_CONTROL_POINT_PATCHLIST = 35,
    D3D11_PRIMITIVE_TOPOLOGY_4_CONTROL_POINT_PATCHLIST = 36,
};

// RowPitch may be larger than width times texel size because rows can be padded. Copy row by row,
// stepping pData by RowPitch; one block copy would shear the image when the two differ.
struct D3D11_MAPPED_SUBRESOURCE
{
    void* pData;
    UINT RowPitch;
    UINT DepthPitch;
};

struct D3D11_VIEWPORT
{
    float TopLeftX;
    float TopLeftY;
    float Width;
    float Height;
    float MinDepth;
    float MaxDepth;
};

// CheckFormatSupport bits.
constexpr UINT D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20;
// CheckFormatSupport joins these bits in one value, so test each with &. A sampled depth-capable
// use needs separate checks, as support is reported per format and a typeless family has several.
constexpr UINT D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000;
constexpr UINT D3D11_FORMAT_SUPPORT_DEPTH_STENCIL = 0x10000;
constexpr UINT D3D11_FORMAT_SUPPORT_SHADER_SAMPLE = 0x200;
constexpr UINT D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET = 0x200000;

// The value selects the struct that CheckFeatureSupport fills: 7 goes with
// D3D11_FEATURE_DATA_D3D11_OPTIONS and 11 with the OPTIONS1 struct. The size passed must be that
// struct's size.
enum D3D11_FEATURE : UINT
{
    D3D11_FEATURE_D3D11_OPTIONS = 7,
    D3D11_FEATURE_D3D11_OPTIONS1 = 11,
};

struct D3D11_FEATURE_DATA_D3D11_OPTIONS
{
    BOOL OutputMergerLogicOp;
    BOOL UAVOnlyRenderingForcedSampleCount;
    BOOL DiscardAPIsSeenByDriver;
    BOOL FlagsForUpdateAndCopySeenByDriver;
    BOOL ClearView;
    BOOL CopyWithOverlap;
    BOOL ConstantBufferPartialUpdate;
    BOOL ConstantBufferOffsetting;
    BOOL MapNoOverwriteOnDynamicConstantBuffer;
    BOOL MapNoOverwriteOnDynamicBufferSRV;
    BOOL MultisampleRTVWithForcedSampleCountOne;
    BOOL SAD4ShaderInstructions;
    BOOL ExtendedDoublesShaderInstructions;
    BOOL ExtendedResourceSharing;
};

// Tiers grow with capability, so a check for a minimum can use >=.
enum D3D11_TILED_RESOURCES_TIER : UINT
{
    D3D11_TILED_RESOURCES_NOT_SUPPORTED = 0,
    D3D11_TILED_RESOURCES_TIER_1 = 1,
    D3D11_TILED_RESOURCES_TIER_2 = 2,
};

struct D3D11_FEATURE_DATA_D3D11_OPTIONS1
{
    D3D11_TILED_RESOURCES_TIER TiledResourcesTier;
    BOOL MinMaxFiltering;
    BOOL ClearViewAlsoSupportsDepthOnlyFormats;
    BOOL MapOnDefaultBuffers;
};

// In Direct3D 11 this flag cannot be combined with another bind flag, so constants need a buffer
// of their own.
constexpr UINT D3D11_BIND_CONSTANT_BUFFER = 0x4;
// Constant-buffer slots per stage.
constexpr UINT D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT = 14;

struct D3D11_BUFFER_DESC
{
    // For constant buffers Direct3D 11 requires a multiple of 16, so 20 bytes of constants need
    // 32.
    UINT ByteWidth;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
    // Applies to structured buffers, where it is the element size; it must be a multiple of 4 and
    // no larger than 2048.
    UINT StructureByteStride;
};

// The far edges are exclusive and the three near edges come first, which matters in brace
// initialisation. For buffers, left and right are bytes and the other axes run from 0 to 1: {0, 0,
// 0, 16, 1, 1} is the first 16 bytes. A box with an equal near and far edge is empty.
struct D3D11_BOX
{
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
};

struct D3D11_RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct D3D11_RENDER_TARGET_BLEND_DESC
{
    BOOL BlendEnable;
    UINT SrcBlend;
    UINT DestBlend;
    UINT BlendOp;
    UINT SrcBlendAlpha;
    UINT DestBlendAlpha;
    UINT BlendOpAlpha;
    // Four bits, red 1, green 2, blue 4, alpha 8; 0xF writes the whole colour. A zero-filled
    // description has mask 0 and writes no colour at all.
    uint8_t RenderTargetWriteMask;
};

struct D3D11_BLEND_DESC
{
    BOOL AlphaToCoverageEnable;
    // When false, Direct3D applies RenderTarget[0] to all eight targets and ignores the other
    // entries.
    BOOL IndependentBlendEnable;
    D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

// LogicOpEnable and LogicOp sit between fields shared with the older struct, so converting needs a
// copy field by field; a byte copy would shift the blend factors. In Direct3D, blending and logic
// operations cannot both be enabled on a target.
struct D3D11_RENDER_TARGET_BLEND_DESC1
{
    BOOL BlendEnable;
    BOOL LogicOpEnable;
    UINT SrcBlend;
    UINT DestBlend;
    UINT BlendOp;
    UINT SrcBlendAlpha;
    UINT DestBlendAlpha;
    UINT BlendOpAlpha;
    UINT LogicOp;
    uint8_t RenderTargetWriteMask;
};

struct D3D11_BLEND_DESC1
{
    BOOL AlphaToCoverageEnable;
    BOOL IndependentBlendEnable;
    D3D11_RENDER_TARGET_BLEND_DESC1 RenderTarget[8];
};

// The first three fields are the actions for stencil test failed, stencil passed but depth failed,
// and both passed. StencilFunc decides the test itself.
struct D3D11_DEPTH_STENCILOP_DESC
{
    UINT StencilFailOp;
    UINT StencilDepthFailOp;
    UINT StencilPassOp;
    UINT StencilFunc;
};

struct D3D11_DEPTH_STENCIL_DESC
{
    BOOL DepthEnable;
    UINT DepthWriteMask;  // 0 zero, 1 all
    UINT DepthFunc;
    BOOL StencilEnable;
    uint8_t StencilReadMask;
    uint8_t StencilWriteMask;
    D3D11_DEPTH_STENCILOP_DESC FrontFace;
    D3D11_DEPTH_STENCILOP_DESC BackFace;
};

struct D3D11_RASTERIZER_DESC
{
    UINT FillMode;  // 2 wireframe, 3 solid
    UINT CullMode;  // 1 none, 2 front, 3 back
    BOOL FrontCounterClockwise;
    // An integer in steps of the depth format's resolution, not a depth value; the slope-scaled
    // part is added to it, and DepthBiasClamp limits the sum when it is not 0.
    int32_t DepthBias;
    float DepthBiasClamp;
    float SlopeScaledDepthBias;
    BOOL DepthClipEnable;
    // The rectangles given to RSSetScissorRects take effect only when the bound state has this
    // set.
    BOOL ScissorEnable;
    BOOL MultisampleEnable;
    BOOL AntialiasedLineEnable;
};

// Root of the interfaces here. QueryInterface hands out a pointer with a reference added, by the
// COM rules, so each success and each AddRef must be matched by one Release.
struct IUnknown
{
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected and not virtual, so deleting through an interface pointer does not compile.
    // Holders let go with Release, and the implementation decides when to destroy the object.
    ~IUnknown() = default;
};

struct IDXGIObject : IUnknown
{
    virtual HRESULT SetPrivateData(REFGUID key, UINT size, const void* data) = 0;
    // Walks up the DXGI chain, from adapter to factory for instance. Together with
    // IDXGIDevice::GetAdapter it leads from a device to the factory that belongs to it, which is
    // the one to create its swap chain with. The result carries a reference.
    virtual HRESULT GetParent(REFIID iid, void** parent) = 0;
};

struct IDXGIOutput : IDXGIObject
{
    virtual HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) = 0;
};

struct IDXGIAdapter : IDXGIObject
{
    virtual HRESULT EnumOutputs(UINT output, IDXGIOutput** out) = 0;
    virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
};

struct IDXGIDevice : IDXGIObject
{
    virtual HRESULT GetAdapter(IDXGIAdapter** adapter) = 0;
};

struct IDXGISwapChain : IDXGIObject
{
    virtual HRESULT Present(UINT syncInterval, UINT flags) = 0;
    // The IID chooses the interface, usually IID_ID3D11Texture2D, from which a render target view
    // is made. The returned pointer owns a reference that the caller must release.
    virtual HRESULT GetBuffer(UINT buffer, REFIID iid, void** surface) = 0;
    virtual HRESULT SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) = 0;
    virtual HRESULT GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) = 0;
    virtual HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) = 0;
    // In DXGI, references to the back buffers, including views of them, must be released first or
    // the call fails. Zeros keep the buffer count and take the window's size, and
    // DXGI_FORMAT_UNKNOWN keeps the format.
    virtual HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) = 0;
    virtual HRESULT ResizeTarget(const DXGI_MODE_DESC* mode) = 0;
};

struct IDXGISwapChain1 : IDXGISwapChain
{
    virtual HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) = 0;
};

struct IDXGIFactory : IDXGIObject
{
    virtual HRESULT EnumAdapters(UINT adapter, IDXGIAdapter** out) = 0;
    virtual HRESULT MakeWindowAssociation(HWND window, UINT flags) = 0;
    // The device is passed as IUnknown, since DXGI does not depend on a particular Direct3D
    // version.
    virtual HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) = 0;
};

struct IDXGIFactory1 : IDXGIFactory
{
    // False means the set of adapters has changed since this factory was made. It does not refresh
    // itself; a new factory has to be created to see the change.
    virtual BOOL IsCurrent() = 0;
};

struct IDXGIFactory2 : IDXGIFactory1
{
    virtual BOOL IsWindowedStereoEnabled() = 0;
    virtual HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                           const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                           IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) = 0;
};

// Base of what a device creates. SetPrivateData takes an explicit size, so a debug name is passed
// with its length in bytes.
struct ID3D11DeviceChild : IUnknown
{
    virtual HRESULT SetPrivateData(REFGUID key, UINT size, const void* data) = 0;
};

// GetType lets code that holds only the base pointer, such as one from ID3D11View::GetResource,
// learn the kind before casting to a texture or buffer.
struct ID3D11Resource : ID3D11DeviceChild
{
    virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;
};

struct ID3D11Texture2D : ID3D11Resource
{
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};

struct ID3D11Texture3D : ID3D11Resource
{
    virtual void GetDesc(D3D11_TEXTURE3D_DESC* desc) = 0;
};

struct ID3D11Buffer : ID3D11Resource
{
    virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};

struct ID3D11View : ID3D11DeviceChild
{
    // Adds a reference to the resource, as the runtime does.
    virtual void GetResource(ID3D11Resource** resource) = 0;
};

struct ID3D11RenderTargetView : ID3D11View
{
    virtual void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;
};

struct ID3D11DepthStencilView : ID3D11View
{
    virtual void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) = 0;
};

struct ID3D11ShaderResourceView : ID3D11View
{
    virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;
};

struct ID3D11UnorderedAccessView : ID3D11View
{
    virtual void GetDesc(D3D11_UNORDERED_ACCESS_VIEW_DESC* desc) = 0;
};

struct ID3D11SamplerState : ID3D11DeviceChild
{
    virtual void GetDesc(D3D11_SAMPLER_DESC* desc) = 0;
};

// Adds no methods; it gives End and GetData a common parameter type, to which a query converts
// implicitly.
struct ID3D11Asynchronous : ID3D11DeviceChild
{
};

struct ID3D11Query : ID3D11Asynchronous
{
    virtual void GetDesc(D3D11_QUERY_DESC* desc) = 0;
};

struct ID3D11BlendState : ID3D11DeviceChild
{
    virtual void GetDesc(D3D11_BLEND_DESC* desc) = 0;
};

struct ID3D11BlendState1 : ID3D11BlendState
{
    virtual void GetDesc1(D3D11_BLEND_DESC1* desc) = 0;
};

struct ID3D11DepthStencilState : ID3D11DeviceChild
{
    virtual void GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) = 0;
};

struct ID3D11RasterizerState : ID3D11DeviceChild
{
    virtual void GetDesc(D3D11_RASTERIZER_DESC* desc) = 0;
};

// Shaders and input layouts: made from bytecode the runtime checks first.
struct ID3D11ClassLinkage;
struct ID3D11ClassInstance;
// The shader interfaces have no methods of their own. They stay separate types so that the
// compiler rejects, say, a pixel shader passed to VSSetShader.
struct ID3D11VertexShader : ID3D11DeviceChild
{
};
struct ID3D11PixelShader : ID3D11DeviceChild
{
};
struct ID3D11GeometryShader : ID3D11DeviceChild
{
};
struct ID3D11HullShader : ID3D11DeviceChild
{
};
struct ID3D11DomainShader : ID3D11DeviceChild
{
};
struct ID3D11ComputeShader : ID3D11DeviceChild
{
};
struct ID3D11InputLayout : ID3D11DeviceChild
{
};

enum D3D11_INPUT_CLASSIFICATION : UINT
{
    D3D11_INPUT_PER_VERTEX_DATA = 0,
    D3D11_INPUT_PER_INSTANCE_DATA = 1,
};
// Places the element right after the previous one in the same slot. After a three-float position
// at offset 0, a following two-float element lands at 12.
constexpr UINT D3D11_APPEND_ALIGNED_ELEMENT = 0xFFFFFFFFu;
constexpr UINT D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT = 16;

// SemanticName and SemanticIndex together match an input of the vertex shader.
// InstanceDataStepRate says how many instances share one value; for per-vertex data it must be 0.
struct D3D11_INPUT_ELEMENT_DESC
{
    LPCSTR SemanticName;
    UINT SemanticIndex;
    DXGI_FORMAT Format;
    UINT InputSlot;
    UINT AlignedByteOffset;
    D3D11_INPUT_CLASSIFICATION InputSlotClass;
    UINT InstanceDataStepRate;
};

struct ID3D11DeviceContext : ID3D11DeviceChild
{
    // Replaces the whole set: in Direct3D 11, slots past count are unbound, and a null depth view
    // removes the depth buffer. A texture still bound for reading conflicts with being an output,
    // so unbind it from the shader slots first.
    virtual void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                    ID3D11DepthStencilView* depthView) = 0;
    virtual void PSSetShaderResources(UINT firstSlot, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) = 0;
    virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const float color[4]) = 0;
    virtual void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, float depth, uint8_t stencil) = 0;
    // Averages a multisampled source into a single-sampled destination. The format argument
    // settles the interpretation when the resources are typeless.
    virtual void ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource, ID3D11Resource* source,
                                    UINT sourceSubresource, DXGI_FORMAT format) = 0;
    // Both resources need the same type, size and mip count and compatible formats, because there
    // is no scaling or conversion.
    virtual void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) = 0;
    // The pointer in mapped is valid until the matching Unmap of the same subresource. Check the
    // result before using it, since a failed call gives no memory to write to.
    virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                        D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
    virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
    virtual void End(ID3D11Asynchronous* query) = 0;
    // In Direct3D 11 the result is S_FALSE while the query is unfinished. That is a success code,
    // so a check for failure alone would accept data that has not been written.
    virtual HRESULT GetData(ID3D11Asynchronous* query, void* data, UINT size, UINT flags) = 0;
    virtual void ClearState() = 0;
    virtual void Flush() = 0;
    // A null state binds the default one.
    virtual void OMSetBlendState(ID3D11BlendState* state, const float blendFactor[4], UINT sampleMask) = 0;
    virtual void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) = 0;
    virtual void RSSetState(ID3D11RasterizerState* state) = 0;
    virtual void RSSetScissorRects(UINT count, const D3D11_RECT* rects) = 0;
    // A null box updates the whole subresource. The pitches describe the layout of data, and with
    // a box the first byte of data belongs to the box's corner, not to the resource's origin.
    virtual void UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box,
                                   const void* data, UINT rowPitch, UINT depthPitch) = 0;
    virtual void VSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void PSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void GSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void HSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void DSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    // Class instances are not modelled: the count must be 0.
    virtual void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    // The input assembler and the draws.
    virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
    // The three arrays run in parallel with count entries each: entry i gives the buffer, stride
    // and starting byte offset for slot firstSlot + i.
    virtual void IASetVertexBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                    const UINT* offsets) = 0;
    // The format sets the index size, 2 bytes for R16_UINT or 4 for R32_UINT, while offset is in
    // bytes. In 16-bit indices, offset 12 skips 6 of them.
    virtual void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
    virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
    virtual void Draw(UINT vertexCount, UINT firstVertex) = 0;
    // baseVertex is signed and added to each index after it is read, so several meshes can share
    // one vertex buffer while their indices start at 0. Index 5 with base 100 fetches vertex 105.
    virtual void DrawIndexed(UINT indexCount, UINT firstIndex, int baseVertex) = 0;
    virtual void DrawInstanced(UINT vertexCountPerInstance, UINT instanceCount, UINT firstVertex,
                               UINT firstInstance) = 0;
    // In Direct3D 11 an offset of -1 continues after the data written earlier, while 0 starts
    // over. Passing a count of 0 unbinds the targets, which is needed before a buffer is read as
    // vertices.
    virtual void SOSetTargets(UINT count, ID3D11Buffer* const* targets, const UINT* offsets) = 0;
    // x, y and z are the destination corner; the size comes from the box, or from the whole source
    // subresource when box is null. The copy does not stretch.
    virtual void CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y,
                                       UINT z, ID3D11Resource* source, UINT sourceSubresource,
                                       const D3D11_BOX* box) = 0;
    // Textures and samplers per stage (PSSetShaderResources above), the
    // output merger's random-write views, mip generation.
    virtual void VSSetShaderResources(UINT firstSlot, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void GSSetShaderResources(UINT firstSlot, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void HSSetShaderResources(UINT firstSlot, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void DSSetShaderResources(UINT firstSlot, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void CSSetShaderResources(UINT firstSlot, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void VSSetSamplers(UINT firstSlot, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void PSSetSamplers(UINT firstSlot, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void GSSetSamplers(UINT firstSlot, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void HSSetSamplers(UINT firstSlot, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void DSSetSamplers(UINT firstSlot, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void CSSetSamplers(UINT firstSlot, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void OMSetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView* const* views,
                                                           ID3D11DepthStencilView* depthView, UINT firstUAV,
                                                           UINT uavCount,
                                                           ID3D11UnorderedAccessView* const* uavs,
                                                           const UINT* initialCounts) = 0;
    // Adds a reference to each view handed out, as the runtime does.
    virtual void OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views,
                                    ID3D11DepthStencilView** depthView) = 0;
    // Fills the lower levels of the view from its first one, so call it after that level has been
    // drawn or uploaded.
    virtual void GenerateMips(ID3D11ShaderResourceView* view) = 0;
    // The compute stage. An initial count of 0xFFFFFFFF keeps a view's counter.
    virtual void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void CSSetUnorderedAccessViews(UINT firstSlot, UINT count, ID3D11UnorderedAccessView* const* views,
                                           const UINT* initialCounts) = 0;
    virtual void CSSetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    // Counts groups, not threads; the shader's own group size multiplies them. A 1920 x 1080 image
    // with groups of 8 x 8 x 1 takes 240 x 135 x 1; for sizes that do not divide evenly, round up
    // or the edge is missed.
    virtual void Dispatch(UINT groupsX, UINT groupsY, UINT groupsZ) = 0;
    // Reads (vertex count, instance count, first vertex, first instance) from the buffer.
    virtual void DrawInstancedIndirect(ID3D11Buffer* arguments, UINT offset) = 0;
    // Writes the view's hidden counter as 4 bytes into the destination.
    virtual void CopyStructureCount(ID3D11Buffer* destination, UINT offset, ID3D11UnorderedAccessView* view) = 0;
    // What is bound, each object with a reference added (class instances are not modelled: count 0).
    virtual void VSGetShader(ID3D11VertexShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
    virtual void GSGetShader(ID3D11GeometryShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
    virtual void PSGetShader(ID3D11PixelShader** shader, ID3D11ClassInstance** instances, UINT* count) = 0;
    virtual void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) = 0;
    virtual void VSGetConstantBuffers(UINT firstSlot, UINT count, ID3D11Buffer** buffers) = 0;
    virtual void OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencilRef) = 0;
};

// Adds nothing itself; it keeps the inheritance chain in step with the interface versions, so a
// pointer to version 2 converts to version 1 and the base.
struct ID3D11DeviceContext1 : ID3D11DeviceContext
{
};

struct ID3D11DeviceContext2 : ID3D11DeviceContext1
{
    // Null start coordinates and sizes with one region: the whole resource.
    // Null range tile counts: one range covering every tile of the regions.
    virtual HRESULT UpdateTileMappings(ID3D11Resource* tiledResource, UINT regionCount,
                                       const D3D11_TILED_RESOURCE_COORDINATE* regionStarts,
                                       const D3D11_TILE_REGION_SIZE* regionSizes, ID3D11Buffer* tilePool,
                                       UINT rangeCount, const UINT* rangeFlags, const UINT* poolStartOffsets,
                                       const UINT* rangeTileCounts, UINT flags) = 0;
    // 64 KB of source per tile of the region, in the resource's tile order.
    virtual void UpdateTiles(ID3D11Resource* destination, const D3D11_TILED_RESOURCE_COORDINATE* start,
                             const D3D11_TILE_REGION_SIZE* size, const void* source, UINT flags) = 0;
    // The size must be a multiple of the 65536-byte tile: 10 tiles are 655360 bytes. It is 64 bits
    // wide because a pool may exceed 4 GB.
    virtual HRESULT ResizeTilePool(ID3D11Buffer* tilePool, uint64_t newSizeInBytes) = 0;
};

struct ID3D11Device : IUnknown
{
    // initialData may be null, which leaves the contents undefined, except that an immutable
    // texture needs it. On success the caller owns the one reference in the returned pointer.
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture2D** texture) = 0;
    // In Direct3D 11 a null desc makes a view of the resource in its own format at mip 0. A
    // typeless resource needs a description, since it has no typed format to fall back on.
    virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** view) = 0;
    virtual HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** view) = 0;
    virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** view) = 0;
    virtual HRESULT CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) = 0;
    virtual HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) = 0;
    // A result of 0 levels means that the format does not support that sample count, so test the
    // number as well as the HRESULT.
    virtual HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT samples, UINT* qualityLevels) = 0;
    virtual HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) = 0;
    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
    virtual UINT GetCreationFlags() = 0;
    virtual HRESULT SetPrivateData(REFGUID key, UINT size, const void* data) = 0;
    // Returns the device's single immediate context with a reference added, so each call needs its
    // own Release.
    virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
    virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                 ID3D11Buffer** buffer) = 0;
    virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
    virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) = 0;
    virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) = 0;
    // Only a forward declaration of the linkage type is given above, so callers normally pass null
    // for it. The length is in bytes.
    virtual HRESULT CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                       ID3D11VertexShader** shader) = 0;
    virtual HRESULT CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                      ID3D11PixelShader** shader) = 0;
    virtual HRESULT CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                         ID3D11GeometryShader** shader) = 0;
    virtual HRESULT CreateHullShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                     ID3D11HullShader** shader) = 0;
    virtual HRESULT CreateDomainShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                       ID3D11DomainShader** shader) = 0;
    virtual HRESULT CreateComputeShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                        ID3D11ComputeShader** shader) = 0;
    // The bytecode is a geometry or a vertex shader (whose outputs then pass
    // straight to the stream output); the declarations are checked against
    // its output signature and the strides.
    virtual HRESULT CreateGeometryShaderWithStreamOutput(const void* bytecode, SIZE_T length,
                                                         const D3D11_SO_DECLARATION_ENTRY* entries, UINT entryCount,
                                                         const UINT* strides, UINT strideCount,
                                                         UINT rasterizedStream, ID3D11ClassLinkage* linkage,
                                                         ID3D11GeometryShader** shader) = 0;
    // Checks the elements against the input signature in the bytecode.
    virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                      SIZE_T length, ID3D11InputLayout** layout) = 0;
    virtual HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture3D** texture) = 0;
    virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) = 0;
    virtual HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                              ID3D11UnorderedAccessView** view) = 0;
};

struct ID3D11Device1 : ID3D11Device
{
    virtual HRESULT CreateBlendState1(const D3D11_BLEND_DESC1* desc, ID3D11BlendState1** state) = 0;
};

struct ID3D11Device2 : ID3D11Device1
{
    // subresourceTilingCount works both ways: on entry the room in subresourceTilings, on return
    // the number of entries written, beginning at firstSubresource.
    virtual void GetResourceTiling(ID3D11Resource* tiledResource, UINT* tileCount, D3D11_PACKED_MIP_DESC* packedMips,
                                   D3D11_TILE_SHAPE* standardTileShape, UINT* subresourceTilingCount,
                                   UINT firstSubresource, D3D11_SUBRESOURCE_TILING* subresourceTilings) = 0;
};

// In Direct3D 11 a given adapter goes with D3D_DRIVER_TYPE_UNKNOWN, and a null one with a real
// driver type such as HARDWARE. The levels are tried in array order and the first supported one is
// used, so list the highest first and read the outcome from obtained.
typedef HRESULT (*PFN_D3D11_CREATE_DEVICE)(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                           UINT flags, const D3D_FEATURE_LEVEL* levels, UINT levelCount,
                                           UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* obtained,
                                           ID3D11DeviceContext** context);
// The IID picks the factory version. The pointer arrives as void**, so the IID and the variable's
// type must agree; the compiler cannot check it.
typedef HRESULT (*PFN_CREATE_DXGI_FACTORY)(REFIID iid, void** factory);
