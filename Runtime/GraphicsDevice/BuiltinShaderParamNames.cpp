/*
 * Translates built-in shader value names to indices and back. Index to name is a bounds-checked
 * read of a constant table; name to index is a binary search through sorted lists made from those
 * tables plus the aliases. The lists live in one heap object behind s_Lookup, built by the
 * initialise call or by the first search with a non-null name, and built again if a search follows
 * cleanup. That pointer is written without a lock, so building and cleanup must not overlap with
 * searches on other threads.
 */
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// The order is the index: shaders, devices and interned names all depend on it.
const char* const kVectorNames[kShaderVecBuiltinCount] = {
    "zarvo_LightColor0", // 0
    "zarvo_LightColor1", // 1
    "zarvo_LightColor2", // 2
    "zarvo_LightColor3", // 3
    "zarvo_LightColor4", // 4
    "zarvo_LightColor5", // 5
    "zarvo_LightColor6", // 6
    "zarvo_LightColor7", // 7
    "zarvo_LightPosition0", // 8
    "zarvo_LightPosition1", // 9
    "zarvo_LightPosition2", // 10
    "zarvo_LightPosition3", // 11
    "zarvo_LightPosition4", // 12
    "zarvo_LightPosition5", // 13
    "zarvo_LightPosition6", // 14
    "zarvo_LightPosition7", // 15
    "zarvo_SpotDirection0", // 16
    "zarvo_SpotDirection1", // 17
    "zarvo_SpotDirection2", // 18
    "zarvo_SpotDirection3", // 19
    "zarvo_SpotDirection4", // 20
    "zarvo_SpotDirection5", // 21
    "zarvo_SpotDirection6", // 22
    "zarvo_SpotDirection7", // 23
    "zarvo_LightAtten0", // 24
    "zarvo_LightAtten1", // 25
    "zarvo_LightAtten2", // 26
    "zarvo_LightAtten3", // 27
    "zarvo_LightAtten4", // 28
    "zarvo_LightAtten5", // 29
    "zarvo_LightAtten6", // 30
    "zarvo_LightAtten7", // 31
    "glstate_lightmodel_ambient", // 32
    "_WorldSpaceLightPos0", // 33
    "_LightColor0", // 34
    "_WorldSpaceCameraPos", // 35
    "_ProjectionParams", // 36
    "_ScreenParams", // 37
    "_ZBufferParams", // 38
    "_LightPositionRange", // 39
    "zarvo_Ambient", // 40
    "zarvo_LightmapFade", // 41
    "_ShadowOffsets0", // 42
    "_ShadowOffsets1", // 43
    "_ShadowOffsets2", // 44
    "_ShadowOffsets3", // 45
    "_LightShadowData", // 46
    "zarvo_LightShadowBias", // 47
    "_LightSplitsNear", // 48
    "_LightSplitsFar", // 49
    "zarvo_ShadowSplitSpheres0", // 50
    "zarvo_ShadowSplitSpheres1", // 51
    "zarvo_ShadowSplitSpheres2", // 52
    "zarvo_ShadowSplitSpheres3", // 53
    "zarvo_ShadowSplitSqRadii", // 54
    "zarvo_ShadowFadeCenterAndType", // 55
    "zarvo_SHAr", // 56
    "zarvo_SHAg", // 57
    "zarvo_SHAb", // 58
    "zarvo_SHBr", // 59
    "zarvo_SHBg", // 60
    "zarvo_SHBb", // 61
    "zarvo_SHC", // 62
    "_Time", // 63
    "_SinTime", // 64
    "_CosTime", // 65
    "_PiTime", // 66
    "zarvo_DeltaTime", // 67
    "zarvo_4LightPosX0", // 68
    "zarvo_4LightPosY0", // 69
    "zarvo_4LightPosZ0", // 70
    "zarvo_4LightAtten0", // 71
    "zarvo_LightmapST", // 72
    "zarvo_FogStart", // 73
    "zarvo_FogEnd", // 74
    "zarvo_FogDensity", // 75
    "zarvo_FogColor", // 76
    "zarvo_ColorSpaceGrey", // 77
    "zarvo_NPOTScale", // 78
    "zarvo_CameraWorldClipPlanes0", // 79
    "zarvo_CameraWorldClipPlanes1", // 80
    "zarvo_CameraWorldClipPlanes2", // 81
    "zarvo_CameraWorldClipPlanes3", // 82
    "zarvo_CameraWorldClipPlanes4", // 83
    "zarvo_CameraWorldClipPlanes5", // 84
    "white_TexelSize", // 85
    "black_TexelSize", // 86
    "red_TexelSize", // 87
    "gray_TexelSize", // 88
    "grey_TexelSize", // 89
    "grayscaleRamp_TexelSize", // 90
    "greyscaleRamp_TexelSize", // 91
    "bump_TexelSize", // 92
    "lightmap_TexelSize", // 93
    "zarvo_Lightmap_TexelSize", // 94
    "zarvo_LightmapInd_TexelSize", // 95
    "zarvo_LightmapThird_TexelSize", // 96
    "_LightTextureB0_TexelSize", // 97
    "_GUIClipTexture_TexelSize", // 98
    "_DitherMaskLOD_TexelSize", // 99
    "zarvo_RandomRotation16_TexelSize", // 100
    "_glesFFColor", // 101
    "_glesTextureEnvColor0", // 102
    "_glesTextureEnvColor1", // 103
    "_glesTextureEnvColor2", // 104
    "_glesTextureEnvColor3", // 105
    "_glesTextureEnvColor4", // 106
    "_glesTextureEnvColor5", // 107
    "_glesTextureEnvColor6", // 108
    "_glesTextureEnvColor7", // 109
    "_glesFrontMaterial.emission", // 110
    "_glesFrontMaterial.ambient", // 111
    "_glesFrontMaterial.diffuse", // 112
    "_glesFrontMaterial.specular", // 113
    "_glesFrontMaterial.shininess", // 114
    "_glesAlphaTestReference", // 115
    "_glesFogColor", // 116
    "_glesFogParams", // 117
};

// Rows must stay in step with BuiltinShaderMatrixParam. A row too few would still compile but
// leave a null at the end, which the sort would pass to strcmp; a row too many does not compile.
const char* const kMatrixNames[kShaderMatBuiltinCount] = {
    "zarvo_MatrixV", // 0
    "glstate_matrix_projection", // 1
    "zarvo_MatrixVP", // 2
    "_WorldToCamera", // 3
    "_CameraToWorld", // 4
    "_World2Shadow", // 5
    "_World2Shadow1", // 6
    "_World2Shadow2", // 7
    "_World2Shadow3", // 8
    "zarvo_LightmapMatrix", // 9
    "_Projector", // 10
    "_ProjectorDistance", // 11
    "_ProjectorClip", // 12
    "_GUIClipTextureMatrix", // 13
    "_LightMatrix0", // 14
};

// The gray and grey spellings are separate rows with their own indices, not aliases: "gray" finds
// 3 and "grey" finds 4, so a texture stored under one is not seen under the other.
const char* const kTexEnvNames[kShaderTexEnvBuiltinCount] = {
    "white", // 0
    "black", // 1
    "red", // 2
    "gray", // 3
    "grey", // 4
    "grayscaleRamp", // 5
    "greyscaleRamp", // 6
    "bump", // 7
    "lightmap", // 8
    "zarvo_Lightmap", // 9
    "zarvo_LightmapInd", // 10
    "zarvo_LightmapThird", // 11
    "_DitherMaskLOD", // 12
    "zarvo_RandomRotation16", // 13
};

// One table holds two kinds of value: rows 0-14 are matrices and row 15 is a vector. Their names
// go into separate search lists, so "zarvo_Scale" is not found by a matrix search.
const char* const kInstanceNames[kShaderInstanceParamCount] = {
    "glstate_matrix_mvp", // 0
    "glstate_matrix_modelview0", // 1
    "_Object2World", // 2
    "_World2Object", // 3
    "glstate_matrix_transpose_modelview0", // 4
    "glstate_matrix_invtrans_modelview0", // 5
    "glstate_matrix_texture0", // 6
    "glstate_matrix_texture1", // 7
    "glstate_matrix_texture2", // 8
    "glstate_matrix_texture3", // 9
    "glstate_matrix_texture4", // 10
    "glstate_matrix_texture5", // 11
    "glstate_matrix_texture6", // 12
    "glstate_matrix_texture7", // 13
    "_glesNormalMatrix", // 14
    "zarvo_Scale", // 15
};

// Ties an extra name to a row of a main table. Aliases work in searches only:
// "glstate_light2_position" finds 10, but index 10 gives back "zarvo_LightPosition2".
struct BuiltinAlias
{
    const char* name;
    int index;
};

// Names older shaders use for the same values.
const BuiltinAlias kVectorAliases[] = {
    {"glstate_light0_diffuse", 0},
    {"glstate_light1_diffuse", 1},
    {"glstate_light2_diffuse", 2},
    {"glstate_light3_diffuse", 3},
    {"glstate_light0_position", 8},
    {"glstate_light1_position", 9},
    {"glstate_light2_position", 10},
    {"glstate_light3_position", 11},
    {"glstate_light0_attenuation", 24},
    {"glstate_light1_attenuation", 25},
    {"glstate_light2_attenuation", 26},
    {"glstate_light3_attenuation", 27},
    {"glstate_light0_spotDirection", 16},
    {"glstate_light1_spotDirection", 17},
    {"glstate_light2_spotDirection", 18},
    {"glstate_light3_spotDirection", 19},
};

// Two names may share an index, as both do for 5 here. A name must not occur twice in one list
// with different indices, since the search would return whichever the sort put first.
const BuiltinAlias kMatrixAliases[] = {
    {"zarvo_World2Shadow", 5},
    {"zarvo_World2Shadow0", 5},
    {"zarvo_World2Shadow1", 6},
    {"zarvo_World2Shadow2", 7},
    {"zarvo_World2Shadow3", 8},
};

// A row of a search list. The name is borrowed, not copied: list rows point at string literals,
// and a search key points at the caller's string for the length of the call.
struct NamedIndex
{
    const char* name;
    int index;
};

typedef std::vector<NamedIndex, stl_allocator<NamedIndex, kMemShader>> NameList;

// Each list has to be sorted by NameLess before it is searched. Separate lists keep the index
// spaces apart, as index 0 exists for vectors, matrices and textures alike.
struct BuiltinNameLookup
{
    NameList instanceMatrices;
    NameList instanceVectors;
    NameList vectors;
    NameList matrices;
    NameList texEnvs;
};

// Null until the lookup is built and again after cleanup.
BuiltinNameLookup* s_Lookup = nullptr;

// Orders by bytes, so case matters and a prefix comes first: "zarvo_World2Shadow" sorts before
// "zarvo_World2Shadow0". Sorting and searching must both use this order.
bool NameLess(const NamedIndex& a, const NamedIndex& b)
{
    return std::strcmp(a.name, b.name) < 0;
}

// Stores the position in the table, not in the list. With first 15 and count 1, the list gets a
// single row that still carries index 15.
void AddNames(NameList& list, const char* const* names, int first, int count)
{
    for (int i = first; i < first + count; ++i)
        list.push_back({names[i], i});
}

void AddAliases(NameList& list, const BuiltinAlias* aliases, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        list.push_back({aliases[i].name, aliases[i].index});
}

// Takes a pointer to member instead of a list, because the lookup holding the list may not exist
// until this call builds it.
bool FindIn(const NameList BuiltinNameLookup::*list, const char* name, int* outIndex)
{
    if (!name)
        return false;
    if (!s_Lookup)
        InitializeBuiltinShaderParamNames();
    const NameList& names = s_Lookup->*list;
    // The -1 is a filler, as NameLess compares names alone.
    const NamedIndex key = {name, -1};
    NameList::const_iterator found = std::lower_bound(names.begin(), names.end(), key, NameLess);
    // lower_bound gives the first name not less than the key, which can be a different one: "_Tim"
    // lands on "_Time". The name is therefore compared again, after the check for the end.
    if (found == names.end() || std::strcmp(found->name, name) != 0)
        return false;
    // Callers that only ask whether a name is built in may pass null. After a failed search
    // *outIndex keeps its old value.
    if (outIndex)
        *outIndex = found->index;
    return true;
}

// N is deduced from the array, so the bound follows the table: vector 117 gives "_glesFogParams",
// while 118 and -1 give null.
template <int N>
const char* Entry(const char* const (&table)[N], int index)
{
    return index >= 0 && index < N ? table[index] : nullptr;
}
} // namespace

const char* GetBuiltinVectorParamName(int index)
{
    return Entry(kVectorNames, index);
}

const char* GetBuiltinMatrixParamName(int index)
{
    return Entry(kMatrixNames, index);
}

const char* GetBuiltinTexEnvParamName(int index)
{
    return Entry(kTexEnvNames, index);
}

const char* GetBuiltinInstanceParamName(int index)
{
    return Entry(kInstanceNames, index);
}

// Repeated calls return at once, so explicit initialisation and the first search can come in
// either order.
void InitializeBuiltinShaderParamNames()
{
    if (s_Lookup)
        return;
    BuiltinNameLookup* lookup = ZARVO_NEW(BuiltinNameLookup, kMemShader)();
    AddNames(lookup->instanceMatrices, kInstanceNames, 0, kShaderInstanceMatCount);
    AddNames(lookup->instanceVectors, kInstanceNames, kShaderInstanceVecScale, 1);
    AddNames(lookup->vectors, kVectorNames, 0, kShaderVecBuiltinCount);
    AddAliases(lookup->vectors, kVectorAliases, sizeof(kVectorAliases) / sizeof(kVectorAliases[0]));
    AddNames(lookup->matrices, kMatrixNames, 0, kShaderMatBuiltinCount);
    AddAliases(lookup->matrices, kMatrixAliases, sizeof(kMatrixAliases) / sizeof(kMatrixAliases[0]));
    AddNames(lookup->texEnvs, kTexEnvNames, 0, kShaderTexEnvBuiltinCount);
    // Sorting waits until the aliases are in, because they are appended behind the table names and
    // would break the order the binary search relies on.
    for (NameList* list : {&lookup->instanceMatrices, &lookup->instanceVectors, &lookup->vectors,
                           &lookup->matrices, &lookup->texEnvs})
        std::sort(list->begin(), list->end(), NameLess);
    // Published last, so s_Lookup does not point at half-filled or unsorted lists.
    s_Lookup = lookup;
}

// Names handed out by the getters stay valid, since they are literals outside the lookup. Clearing
// the pointer lets a later search build it afresh.
void CleanupBuiltinShaderParamNames()
{
    ZARVO_DELETE(s_Lookup, kMemShader);
    s_Lookup = nullptr;
}

bool FindBuiltinVectorParam(const char* name, int* outIndex)
{
    return FindIn(&BuiltinNameLookup::vectors, name, outIndex);
}

bool FindBuiltinMatrixParam(const char* name, int* outIndex)
{
    return FindIn(&BuiltinNameLookup::matrices, name, outIndex);
}

bool FindBuiltinTexEnvParam(const char* name, int* outIndex)
{
    return FindIn(&BuiltinNameLookup::texEnvs, name, outIndex);
}

bool FindBuiltinInstanceMatrixParam(const char* name, int* outIndex)
{
    return FindIn(&BuiltinNameLookup::instanceMatrices, name, outIndex);
}

// The list has one row, so a match always yields index 15.
bool FindBuiltinInstanceVectorParam(const char* name, int* outIndex)
{
    return FindIn(&BuiltinNameLookup::instanceVectors, name, outIndex);
}
