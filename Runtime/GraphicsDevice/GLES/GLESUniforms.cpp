/*
 * Finds a linked program's active uniforms, records them in a ProgramParameterLayout and later
 * sends values to them. BindAndDiscoverUniforms fills the layout, AllocateUniformValueCache sizes
 * the cache from the locations found, and ApplyUniformValues walks the layout to upload built-in
 * values or those of a byte stream. Vectors pass through SetUniformVector, which skips a value its
 * location already holds; matrices are sent each time. Uniform block members have a byte offset
 * instead of a location and go to the device's uniform buffers. The glUniform calls act on the
 * program in use, so the cache passed must belong to that program.
 */
#include "Runtime/GraphicsDevice/GLES/GLESUniforms.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/GLESState.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace gles;

namespace
{
constexpr int kNameBufferSize = 1024;
// Keeps an element number to two digits, which the digits buffer and the spare room behind a name
// both count on.
constexpr int kMaxArraySize = 99;

// reported is the name GL knows and answers locations for; registered is the name the layout
// stores.
struct UniformAlias
{
    const char* reported;
    const char* registered;
};

// The light structure members of the fixed-function programs' texts, as the
// built-in vectors they stand for.
const UniformAlias kAliases[] = {
    {"_glesLightSource[0].diffuse", "zarvo_LightColor0"},
    {"_glesLightSource[1].diffuse", "zarvo_LightColor1"},
    {"_glesLightSource[2].diffuse", "zarvo_LightColor2"},
    {"_glesLightSource[3].diffuse", "zarvo_LightColor3"},
    {"_glesLightSource[0].position", "zarvo_LightPosition0"},
    {"_glesLightSource[1].position", "zarvo_LightPosition1"},
    {"_glesLightSource[2].position", "zarvo_LightPosition2"},
    {"_glesLightSource[3].position", "zarvo_LightPosition3"},
    {"_glesLightSource[0].spotDirection", "zarvo_SpotDirection0"},
    {"_glesLightSource[1].spotDirection", "zarvo_SpotDirection1"},
    {"_glesLightSource[2].spotDirection", "zarvo_SpotDirection2"},
    {"_glesLightSource[3].spotDirection", "zarvo_SpotDirection3"},
    {"_glesLightSource[0].atten", "zarvo_LightAtten0"},
    {"_glesLightSource[1].atten", "zarvo_LightAtten1"},
    {"_glesLightSource[2].atten", "zarvo_LightAtten2"},
    {"_glesLightSource[3].atten", "zarvo_LightAtten3"},
    {"_glesLightModel.ambient", "glstate_lightmodel_ambient"},
};

enum UniformKind
{
    kUniformIgnored,
    kUniformVector,
    kUniformMatrix,
    kUniformTexture,
};

struct UniformType
{
    UniformKind kind = kUniformIgnored;
    int baseType = 0;  // 0 float, 1 int, 2 bool
    int components = 0;
    int size = 0;      // matrices: rows and columns
    int dimension = 0; // textures
};

// A type not listed, such as a 2 × 2 matrix or an unsigned integer, stays kUniformIgnored and
// never enters the layout. Shadow samplers get the same dimension as their plain forms.
UniformType ClassifyUniform(GLenum type)
{
    UniformType t;
    switch (type)
    {
    case GL_FLOAT: t = {kUniformVector, 0, 1}; break;
    case GL_FLOAT_VEC2: t = {kUniformVector, 0, 2}; break;
    case GL_FLOAT_VEC3: t = {kUniformVector, 0, 3}; break;
    case GL_FLOAT_VEC4: t = {kUniformVector, 0, 4}; break;
    case GL_INT: t = {kUniformVector, 1, 1}; break;
    case GL_INT_VEC2: t = {kUniformVector, 1, 2}; break;
    case GL_INT_VEC3: t = {kUniformVector, 1, 3}; break;
    case GL_INT_VEC4: t = {kUniformVector, 1, 4}; break;
    case GL_BOOL: t = {kUniformVector, 2, 1}; break;
    case GL_BOOL_VEC2: t = {kUniformVector, 2, 2}; break;
    case GL_BOOL_VEC3: t = {kUniformVector, 2, 3}; break;
    case GL_BOOL_VEC4: t = {kUniformVector, 2, 4}; break;
    case GL_FLOAT_MAT3: t = {kUniformMatrix, 0, 0, 3}; break;
    case GL_FLOAT_MAT4: t = {kUniformMatrix, 0, 0, 4}; break;
    case GL_SAMPLER_2D:
    case GL_SAMPLER_2D_SHADOW: t = {kUniformTexture, 0, 0, 0, 2}; break;
    case GL_SAMPLER_3D: t = {kUniformTexture, 0, 0, 0, 3}; break;
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_CUBE_SHADOW: t = {kUniformTexture, 0, 0, 0, 4}; break;
    default: break;
    }
    return t;
}

bool EndsWith(const char* text, size_t length, const char* suffix)
{
    const size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::memcmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

// For a block member, location is its byte offset and constantBuffer its block's index; otherwise
// constantBuffer is -1.
void AddValue(ProgramParameterLayout& layout, const UniformType& type, int location, const char* name,
              int constantBuffer, ProgramParameterLayout* usedNames)
{
    if (type.kind == kUniformMatrix)
        layout.AddMatrixParam(location, 0, name, type.size, type.size, constantBuffer, usedNames);
    else
        layout.AddVectorParam(location, type.baseType, type.components, name, constantBuffer, usedNames);
}

// name holds the registered name with room behind elementAt for "[99]" and
// the terminator; reported the name to ask GL's locations by.
void RegisterUniform(ProgramParameterLayout& layout, const UniformType& type, unsigned program, char* name,
                     size_t elementAt, int arraySize, int location, int constantBuffer,
                     ProgramParameterLayout* usedNames)
{
    if (arraySize <= 1)
    {
        AddValue(layout, type, location, name, constantBuffer, usedNames);
        return;
    }
    // Each element becomes a parameter of its own. For "_Colors[0]" of size 3, elementAt is 7: GL
    // is asked for "_Colors[0]", "_Colors[1]" and "_Colors[2]", and the layout gets "_Colors0",
    // "_Colors1" and "_Colors2".
    for (int element = 0; element < arraySize && element <= kMaxArraySize; ++element)
    {
        // Zeroed, with one byte more than two digits need, so the copy below always brings a
        // terminator along.
        char digits[3] = {};
        if (element >= 10)
            digits[0] = char('0' + element / 10), digits[1] = char('0' + element % 10);
        else
            digits[0] = char('0' + element);
        char* at = name + elementAt;
        *at++ = '[';
        for (const char* d = digits; *d; ++d)
            *at++ = *d;
        *at++ = ']';
        *at = '\0';
        const GLint elementLocation = glGetUniformLocation(program, name);
        // Overwrites the bracketed form with the bare digits and their terminator: "_Colors[12]"
        // becomes "_Colors12". The next element starts again at elementAt.
        std::memcpy(name + elementAt, digits, sizeof(digits));
        AddValue(layout, type, elementLocation, name, constantBuffer, usedNames);
    }
}

void DiscoverUniformBlocks(unsigned program, ProgramParameterLayout& layout)
{
    const GLESExtensionFunctions& functions = GetGLESExtensionFunctions();
    // Cleared before the entry points are checked, so that discovering again leaves no blocks of
    // an earlier program behind.
    layout.ClearConstantBuffers();
    if (!functions.glGetActiveUniformBlockName || !functions.glGetActiveUniformBlockiv ||
        !functions.glUniformBlockBinding)
        return;
    GLint blocks = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    for (GLint block = 0; block < blocks; ++block)
    {
        char name[kNameBufferSize] = {};
        GLsizei length = 0;
        functions.glGetActiveUniformBlockName(program, GLuint(block), kNameBufferSize, &length, name);
        name[std::clamp<GLsizei>(length, 0, kNameBufferSize - 1)] = '\0';
        GLint size = 0;
        functions.glGetActiveUniformBlockiv(program, GLuint(block), GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        layout.AddConstantBuffer(block, name, size);
        // Block i reads binding point i, the same number that AddConstantBuffer has just been
        // given.
        functions.glUniformBlockBinding(program, GLuint(block), GLuint(block));
    }
}
} // namespace

// Matches the whole name exactly; null means that the reported name is to be used as it is.
const char* GetGLESUniformAlias(const char* reportedName)
{
    for (const UniformAlias& alias : kAliases)
        if (std::strcmp(alias.reported, reportedName) == 0)
            return alias.registered;
    return nullptr;
}

// The program must be in use when registerTextures is set, since sampler units are assigned with
// glUniform1i. Blocks are recorded before the uniforms, whose members refer to them by index.
void DiscoverGLESUniforms(unsigned program, ProgramParameterLayout& layout, ProgramParameterLayout* usedNames,
                          bool registerTextures)
{
    const bool blocks = GetGLESCaps().usesUniformBlocks;
    if (blocks)
        DiscoverUniformBlocks(program, layout);
    const GLESExtensionFunctions& functions = GetGLESExtensionFunctions();

    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint index = 0; index < count; ++index)
    {
        // Room behind the longest name for an element's "[99]" and the terminator.
        char reported[kNameBufferSize + 8] = {};
        GLsizei length = 0;
        GLint arraySize = 0;
        GLenum glType = 0;
        glGetActiveUniform(program, GLuint(index), kNameBufferSize, &length, &arraySize, &glType, reported);
        length = std::clamp<GLsizei>(length, 0, kNameBufferSize - 1);
        reported[length] = '\0';
        // The fog variants set these themselves.
        if (std::strcmp(reported, "_zarvo_FogParams") == 0 || std::strcmp(reported, "_zarvo_FogColor") == 0)
            continue;
        char name[kNameBufferSize + 8] = {};
        const char* alias = GetGLESUniformAlias(reported);
        std::snprintf(name, sizeof(name), "%s", alias ? alias : reported);
        // GL's own uniforms have no location to set. The alias "glstate_lightmodel_ambient"
        // passes, because its third character is not "_".
        if (std::strncmp(name, "gl_", 3) == 0)
            continue;

        // Asked with the reported name, as GL does not know the aliases.
        GLint location = glGetUniformLocation(program, reported);
        int constantBuffer = -1;
        // An active uniform without a location is taken for a block member. Its byte offset then
        // stands in location, and its block's index in constantBuffer.
        if (location == -1 && blocks && functions.glGetActiveUniformsiv)
        {
            const GLuint uniform = GLuint(index);
            GLint offset = -1, block = -1;
            functions.glGetActiveUniformsiv(program, 1, &uniform, GL_UNIFORM_OFFSET, &offset);
            functions.glGetActiveUniformsiv(program, 1, &uniform, GL_UNIFORM_BLOCK_INDEX, &block);
            location = offset;
            constantBuffer = block;
        }

        size_t nameLength = std::strlen(name);
        size_t elementAt = nameLength;
        // The suffix counts as well as the size, because an array of one element is reported with
        // size 1 and a name ending in "[0]". The length test makes sure that something is left in
        // front of the suffix.
        const bool array = arraySize > 1 || (nameLength > 3 && EndsWith(name, nameLength, "[0]"));
        if (array)
        {
            if (arraySize >= 100)
            {
                ErrorString("GLSL: array sizes larger than 99 not supported");
                arraySize = kMaxArraySize;
            }
            if (EndsWith(name, nameLength, "[0]"))
            {
                // Turns "_Foo[0]" into "_Foo0", the name a one-element array is registered under.
                // For longer arrays RegisterUniform rewrites the text from elementAt. A name
                // without the suffix keeps elementAt at its end, and the brackets are appended
                // there.
                elementAt = nameLength - 3;
                name[elementAt] = '0';
                name[elementAt + 1] = '\0';
            }
        }

        const UniformType type = ClassifyUniform(glType);
        switch (type.kind)
        {
        case kUniformVector:
        case kUniformMatrix:
            RegisterUniform(layout, type, program, name, elementAt, arraySize, location, constantBuffer, usedNames);
            break;
        case kUniformTexture:
            if (registerTextures)
            {
                // Units are handed out in order of discovery: with two textures already in the
                // layout, the next one gets unit 2. The sampler is set once here and keeps its
                // unit as program state.
                const int unit = static_cast<int>(layout.GetTextureParams().size());
                glUniform1i(location, unit);
                layout.AddTextureParam(unit, -1, name, type.dimension, usedNames);
            }
            break;
        case kUniformIgnored: break;
        }
    }
}

void BindAndDiscoverUniforms(unsigned program, ProgramParameterLayout& layout, ProgramParameterLayout* usedNames)
{
    if (program == 0)
        return;
    // Has to come before discovery, whose glUniform1i calls would otherwise reach whichever
    // program was bound before. Going through UseGLESProgram also keeps boundProgram correct.
    UseGLESProgram(GetCurrentGLESState(), program);
    DiscoverGLESUniforms(program, layout, usedNames, true);
    // Needs the blocks that discovery has just recorded. Without a uniform buffer provider the
    // call does nothing.
    for (const ProgramParameterLayout::ConstantBuffer& buffer : layout.GetConstantBuffers())
        EnsureGLESUniformBuffer(buffer.name.index, buffer.byteSize);
}

// Entries are indexed by uniform location, so the largest location decides the size: 7 gives 8
// entries, and -1 throughout gives none. The fog locations are passed in because discovery leaves
// those two uniforms out of the layout.
void AllocateUniformValueCache(UniformValueCache& cache, ProgramParameterLayout& layout, int fogParamsLocation,
                               int fogColorLocation)
{
    layout.MakeReady();
    int largest = std::max(fogParamsLocation, fogColorLocation);
    // Only single-row parameters count, since matrices do not go through the cache.
    for (const ProgramParameterLayout::ValueParameter& param : layout.GetValueParams())
        if (param.rowCount == 1)
            largest = std::max(largest, param.registerIndex);
    const BuiltinShaderParamIndices& builtins = layout.GetBuiltinParams();
    // With a cbID of 0 or more, the value lies in a block and gpuIndex is not a location, so it
    // must not enlarge the cache.
    if (builtins.mat[kShaderInstanceVecScale].cbID < 0)
        largest = std::max(largest, builtins.mat[kShaderInstanceVecScale].gpuIndex);
    UniformValueCache::Entry unset;
    // All bits set is a NaN as a float, which no ordinary number matches bit for bit. The first
    // such value for each location, zero included, therefore reaches GL.
    std::memset(&unset, 0xFF, sizeof(unset));
    cache.entries.assign(size_t(largest + 1), unset);
}

void FreeUniformValueCache(UniformValueCache& cache)
{
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // Later vectors find no entry and are uploaded each time.
    std::vector<UniformValueCache::Entry>().swap(cache.entries);
}

// value must hold four floats even when components is smaller, because the integer path converts
// all four. A location of -1, GL's answer for an unknown uniform, is ignored.
void SetUniformVector(UniformValueCache& cache, int baseType, int location, const float value[4], int components)
{
    if (location < 0 || components < 1 || components > 4)
        return;
    const size_t bytes = size_t(components) * sizeof(float);
    // A location beyond the cache is still uploaded, just without the comparison.
    if (size_t(location) < cache.entries.size())
    {
        UniformValueCache::Entry& entry = cache.entries[size_t(location)];
        // Compares bits, not numbers: 0.0 and -0.0 count as different and cost an extra upload,
        // while a repeated NaN with the same bits is skipped.
        if (std::memcmp(entry.words, value, bytes) == 0)
            return;
        std::memcpy(entry.words, value, bytes);
    }
    if (baseType == 0)
    {
        switch (components)
        {
        case 1: glUniform1fv(location, 1, value); break;
        case 2: glUniform2fv(location, 1, value); break;
        case 3: glUniform3fv(location, 1, value); break;
        default: glUniform4fv(location, 1, value); break;
        }
        return;
    }
    // Truncation toward zero; values outside int's range are held at its ends.
    GLint integers[4] = {};
    for (int i = 0; i < 4; ++i)
    {
        const float v = value[i];
        // NaN fails every comparison, so it is picked out first and becomes 0. 2.9 gives 2 and
        // -2.9 gives -2; 3e9 gives 2147483647.
        integers[i] = v != v ? 0
                      : v >= 2147483647.0f ? std::numeric_limits<GLint>::max()
                      : v <= -2147483648.0f ? std::numeric_limits<GLint>::min()
                                            : GLint(v);
    }
    switch (components)
    {
    case 1: glUniform1iv(location, 1, integers); break;
    case 2: glUniform2iv(location, 1, integers); break;
    case 3: glUniform3iv(location, 1, integers); break;
    default: glUniform4iv(location, 1, integers); break;
    }
}

namespace
{
void UploadMatrix(const ProgramParameterLayout::ValueParameter& param, const float matrix[16])
{
    if (param.rowCount == 3 && param.colCount == 3)
    {
        // Takes the first three floats of the first three columns, dropping index 3, 7 and 11 and
        // the whole fourth column. The result is packed, as glUniformMatrix3fv expects nine floats
        // in a row.
        const float upperLeft[9] = {matrix[0], matrix[1], matrix[2], matrix[4], matrix[5],
                                    matrix[6], matrix[8], matrix[9], matrix[10]};
        glUniformMatrix3fv(param.registerIndex, 1, GL_FALSE, upperLeft);
    }
    else
        glUniformMatrix4fv(param.registerIndex, 1, GL_FALSE, matrix);
}

// A built-in row of the kind (the name's two top bits), or -1.
int BuiltinRow(FastPropertyName name, uint32_t kind, int count)
{
    // The two top bits tell the kind and the other 30 the row: 0x40000005 asked for as 0x40000000
    // gives row 5, while asked for as 0x80000000 it gives -1.
    const uint32_t index = static_cast<uint32_t>(name.index);
    if (!name.IsValid() || (index & 0xC0000000u) != kind)
        return -1;
    const int row = static_cast<int>(index & 0x3FFFFFFFu);
    return row < count ? row : -1;
}
} // namespace

// With a cursor the values come from the byte stream and builtins is ignored; without one only
// parameters with built-in names are set. The stream must have been written in this layout's
// order, value parameters first and then each buffer's members, because a record carries no name
// to check.
void ApplyUniformValues(UniformValueCache& cache, ProgramParameterLayout& layout,
                        const BuiltinShaderParamValues* builtins, const uint8_t** cursor)
{
    layout.MakeReady();
    for (const ProgramParameterLayout::ValueParameter& param : layout.GetValueParams())
    {
        const bool vector = param.rowCount == 1 && param.arraySize <= 1;
        if (cursor)
        {
            if (vector)
            {
                float value[4];
                // Four floats are copied whatever colCount is, and the cursor moves on even for a
                // location of -1, so the records behind stay in step.
                std::memcpy(value, *cursor, sizeof(value));
                *cursor += ProgramParameterLayout::kVectorValueSize;
                SetUniformVector(cache, param.dataType, param.registerIndex, value, param.colCount);
            }
            else
            {
                // A count word, then room for one 4 × 4 matrix; what the count
                // leaves out is zero.
                float matrix[16];
                std::memcpy(matrix, *cursor + sizeof(int32_t), sizeof(matrix));
                *cursor += ProgramParameterLayout::kMatrixValueSize;
                UploadMatrix(param, matrix);
            }
            continue;
        }
        if (!builtins)
            continue;
        if (vector)
        {
            // A name that is no built-in gives -1, and its uniform keeps the value it has.
            const int row = BuiltinRow(param.name, 0x40000000u, kShaderVecBuiltinCount);
            if (row >= 0)
                SetUniformVector(cache, param.dataType, param.registerIndex,
                                 builtins->GetVectorParam(BuiltinShaderVectorParam(row)).GetPtr(), param.colCount);
        }
        else
        {
            const int row = BuiltinRow(param.name, 0x80000000u, kShaderMatBuiltinCount);
            if (row >= 0)
                UploadMatrix(param, builtins->GetMatrixParam(BuiltinShaderMatrixParam(row)).GetPtr());
        }
    }
    if (!cursor)
        return;
    // Block members reach the program through its uniform buffers; their
    // values stand before the texture records.
    for (const ProgramParameterLayout::ConstantBuffer& buffer : layout.GetConstantBuffers())
        for (const ProgramParameterLayout::ValueParameter& param : buffer.values)
        {
            float value[16];
            if (param.rowCount == 1 && param.arraySize <= 1)
            {
                std::memcpy(value, *cursor, 4 * sizeof(float));
                *cursor += ProgramParameterLayout::kVectorValueSize;
                // registerIndex is the member's byte offset in the block here, not a uniform
                // location.
                WriteGLESUniformBlockValue(buffer.name.index, buffer.bindIndex, buffer.byteSize, param.registerIndex,
                                           1, param.colCount, param.dataType, value);
                continue;
            }
            std::memcpy(value, *cursor + sizeof(int32_t), sizeof(value));
            *cursor += ProgramParameterLayout::kMatrixValueSize;
            // The cursor has already passed the record, so a member this test leaves out does not
            // shift the ones after it.
            if (param.rowCount > 1 && param.arraySize <= 1)
                WriteGLESUniformBlockValue(buffer.name.index, buffer.bindIndex, buffer.byteSize, param.registerIndex,
                                           param.rowCount, param.colCount, param.dataType, value);
        }
}

void GLESUniformSetter::SetVector(int location, const float value[4], int components, int baseType)
{
    SetUniformVector(m_Cache, baseType, location, value, components);
}

// Goes to GL each time, past the cache, and reads 16 floats in column order.
void GLESUniformSetter::SetMatrix(int location, const float value[16])
{
    glUniformMatrix4fv(location, 1, GL_FALSE, value);
}

// The device takes the texture before the dimension, the reverse of this method's order.
void GLESUniformSetter::SetTexture(int unit, int sampler, int dimension, TextureID texture)
{
    m_Device.SetTexture(kShaderFragment, unit, sampler, texture, dimension, std::numeric_limits<float>::infinity());
}
