// The OpenGL ES 3.0 skinning programs: the generated vertex shader, the
// shared fragment shader and the process-wide cache by key.

#include "Runtime/GraphicsDevice/GLES/TransformFeedbackSkinningGLES30.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESState.h"

#include <map>

using namespace gles;

namespace
{
// Both bits are tested by the shader generator and again by the varyings list, so the outputs the
// shader declares and the outputs feedback captures stay in step. A new channel must be added in
// both places.
constexpr uint32_t kSkinChannelNormal = 1u << 1;
constexpr uint32_t kSkinChannelTangent = 1u << 5;

// A std::map leaves its entries in place as others are added, so a pointer handed out by
// GetTransformFeedbackProgram stays valid until the flush clears the map.
std::map<uint64_t, TransformFeedbackProgram> s_SkinningPrograms;
unsigned s_SkinningFragmentShader = 0;

// OpenGL ES 3.0 does not link a program without a fragment stage, so this minimal one is attached
// although feedback takes its results from the vertex stage.
const char kSkinningFragmentText[] = "#version 300 es\n\nprecision lowp float;\nout vec4 outcol;\nvoid main(void) { "
                                     "outcol = vec4(1.0, 1.0, 1.0, 1.0); }\n";

// Compiles; on failure prints the message with up to 512 bytes of the log and deletes the shader.
unsigned CompileSkinningShader(GLenum stage, const char* text, GLint length, const char* failure)
{
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE)
        return shader;
    char log[512] = {};
    glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    PrintConsole(failure, log);
    glDeleteShader(shader);
    return 0;
}
} // namespace

// Rounding lets meshes with similar bone counts share one program: 0 and 8 bones give 8, 9 gives
// (16 / 8) * 8 = 16, and 17 gives 24.
int RoundSkinningBoneCapacity(int boneCount)
{
    // A skin without bones still gets a program that compiles.
    return boneCount <= 8 ? 8 : ((boneCount + 7) / 8) * 8;
}

int ChooseBoneStorageKind(int boneCapacity, int maxVertexUniformComponents, bool usesUniformBufferBones,
                          int maxUniformBlockSize)
{
    // Four components make a vector and a bone takes three vectors. With 1024 components this is
    // (256 - 10) / 3 = 82, and the test is strict, so a capacity of 80 fits (240 + 10 vectors) and
    // 88 does not.
    if (boneCapacity < (maxVertexUniformComponents / 4 - 10) / 3)
        return kBoneStorageUniformArray;
    // A bone is three vec4s, 48 bytes. A block limit of 16384 holds 341 bones, so a capacity of
    // 336 passes and 344 falls through to the texture.
    if (usesUniformBufferBones && maxUniformBlockSize / 48 >= boneCapacity)
        return kBoneStorageUniformBlock;
    return kBoneStorageTexture;
}

uint64_t TransformFeedbackProgramKey(uint32_t channelMask, int bonesPerVertex, int boneCapacity, int storageKind)
{
    // The mask takes bits 0 to 15, the bones per vertex start at bit 16, the storage kind at 19
    // and the capacity at 25. The parts are added, so a mask above 16 bits would run into its
    // neighbour and two different programs could share a key. Mask 3, 2 bones, kind 0 and capacity
    // 8 give 3 + 131072 + 268435456 = 268566531.
    return uint64_t(channelMask) + (uint64_t(uint32_t(bonesPerVertex)) << 16) +
           (uint64_t(uint32_t(storageKind)) << 19) + (uint64_t(uint32_t(boneCapacity)) << 25);
}

// Writes the shader as one string in the order GLSL needs: version line, constants, inputs,
// outputs, bone storage with its GET_MATRIX macro, then main. The storage kinds differ in the
// macro alone, so the blending code below serves them all.
std::string GenerateSkinningVertexShader(uint32_t channelMask, int bonesPerVertex, int boneCapacity, int storageKind)
{
    const bool normal = (channelMask & kSkinChannelNormal) != 0;
    const bool tangent = (channelMask & kSkinChannelTangent) != 0;
    std::string s = "#version 300 es\n\nconst int max_bone_count = ";
    s += std::to_string(boneCapacity);
    // half_texel moves a texture lookup to the centre of the bone's row. With capacity 8, bone 2
    // is read at 2 * 0.125 + 0.0625 = 0.3125, which is 2.5 / 8. The other storage kinds leave
    // these constants unused.
    s += ";\nconst highp float max_bone_count_inv = 1.0 / float(max_bone_count); \nconst highp float half_texel = "
         "0.5 * max_bone_count_inv; \nin vec3 in_vertex;\n";
    if (normal)
        s += "in vec3 in_normal;\n";
    if (tangent)
        s += "in vec4 in_tangent;\n";
    // The indices are integer inputs, so their vertex data has to be set up with integer attribute
    // pointers. A count other than 2 or 4 is treated as one bone and declares no weights.
    if (bonesPerVertex == 2)
        s += "in ivec2 in_boneIndices;\nin vec2  in_boneWeights;\n";
    else if (bonesPerVertex == 4)
        s += "in ivec4 in_boneIndices;\nin vec4  in_boneWeights;\n";
    else
        s += "in int in_boneIndices;\n";
    s += "out vec3 out_pos;\n";
    if (normal)
        s += "out vec3 out_normal;\n";
    if (tangent)
        s += "out vec4 out_tangent;\n";
    s += "\n";
    // Each macro text stops after its third row and leaves mat4( open. The common text after the
    // switch supplies the fourth row and the closing brackets, so a new storage kind must end in
    // the same way.
    switch (storageKind)
    {
    case kBoneStorageUniformBlock:
        s += "uniform MtxBlock { vec4 bones[max_bone_count*3]; } Matrices;\n#define GET_MATRIX(idx) mat4( "
             "Matrices.bones[int(idx)*3 + 0], Matrices.bones[int(idx)*3 + 1], Matrices.bones[int(idx)*3 + 2]";
        break;
    // The texture is three texels wide, one for each row of the bone matrix, and 0.166, 0.5 and
    // 0.833 are their centres (1/6, 3/6 and 5/6). The explicit level 0 is needed because a vertex
    // shader has no derivatives to choose one from.
    case kBoneStorageTexture:
        // A vertex shader's samplers default to low precision, which drivers
        // may honour by fetching the bone rows at half precision.
        s += "uniform highp sampler2D bones;\n#define GET_MATRIX(idx) mat4("
             "textureLod(bones, vec2(0.166, (float(idx) * max_bone_count_inv) + half_texel), 0.0), "
             "textureLod(bones, vec2(0.5, (float(idx) * max_bone_count_inv) + half_texel), 0.0), "
             "textureLod(bones, vec2(0.833, (float(idx) * max_bone_count_inv) + half_texel), 0.0) ";
        break;
    default:
        s += "uniform vec4 bones[max_bone_count*3];\n#define GET_MATRIX(idx) mat4( bones[int(idx)*3 + 0], "
             "bones[int(idx)*3 + 1], bones[int(idx)*3 + 2]";
        break;
    }
    // mat4 takes columns, but it is given the rows of the bone matrix, so the result is the
    // transpose. That is why main multiplies with the vector on the left; swapping the operands
    // would skin wrongly.
    s += ", vec4(0.0, 0.0, 0.0, 1.0))\n\nvoid main(void)\n{\n\tvec4 inpos = vec4(in_vertex.xyz, 1.0);\n";
    if (bonesPerVertex == 2 || bonesPerVertex == 4)
    {
        // The first bone is applied without a test, and the others are skipped at weight 0, which
        // saves their fetches. The weights are used as they come, so they must add up to 1 for the
        // position to keep its scale.
        s += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices.x) * in_boneWeights[0];\n"
             "\tif(in_boneWeights[1] > 0.0)\n"
             "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.y) * in_boneWeights[1] ;\n ";
        if (bonesPerVertex == 4)
            s += "\tif(in_boneWeights[2] > 0.0)\n"
                 "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.z) * in_boneWeights[2] ;\n "
                 "\tif(in_boneWeights[3] > 0.0)\n"
                 "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.w) * in_boneWeights[3] ;\n ";
    }
    else
        s += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices);\n";
    s += "\tout_pos = (inpos * localToWorldMatrix).xyz;\n\tgl_Position = vec4(out_pos.xyz, 1.0);\n";
    // With w = 0 the translation drops out and only the rotation and scale reach the direction,
    // which is then brought back to unit length.
    if (normal)
        s += "\tout_normal = normalize( ( vec4(in_normal.xyz, 0.0) * localToWorldMatrix)).xyz;\n";
    // The tangent's w is copied from the input unchanged, since it is not part of the direction.
    if (tangent)
        s += "\tout_tangent = vec4( normalize( ( vec4(in_tangent.xyz, 0.0) * localToWorldMatrix)).xyz, "
             "in_tangent.w);\n";
    s += "}\n";
    return s;
}

// Looks the key up, and on a miss compiles, links and resolves the locations before the entry goes
// into the map. An early return therefore leaves no half-built entry. A GL context must be current
// on a miss.
const TransformFeedbackProgram* GetTransformFeedbackProgram(uint32_t channelMask, int bonesPerVertex,
                                                            int boneCapacity, int storageKind)
{
    const uint64_t key = TransformFeedbackProgramKey(channelMask, bonesPerVertex, boneCapacity, storageKind);
    auto found = s_SkinningPrograms.find(key);
    if (found != s_SkinningPrograms.end())
        return &found->second;
    // Made once, on the first miss, and kept even when the vertex shader or the link then fails,
    // so a retry does not compile it again.
    if (!s_SkinningFragmentShader)
    {
        s_SkinningFragmentShader =
            CompileSkinningShader(GL_FRAGMENT_SHADER, kSkinningFragmentText, GLint(sizeof(kSkinningFragmentText) - 1),
                                  "ERROR: Unable to compile Transform Feedback fragment shader!\n Error log:\n%s");
        if (!s_SkinningFragmentShader)
            return nullptr;
    }
    TransformFeedbackProgram entry;
    const std::string text = GenerateSkinningVertexShader(channelMask, bonesPerVertex, boneCapacity, storageKind);
    entry.vertexShader =
        CompileSkinningShader(GL_VERTEX_SHADER, text.c_str(), GLint(text.size()),
                              "ERROR: Unable to compile Transform Feedback vertex shader!\n Error log:\n%s");
    if (!entry.vertexShader)
        return nullptr;
    entry.program = glCreateProgram();
    glAttachShader(entry.program, entry.vertexShader);
    glAttachShader(entry.program, s_SkinningFragmentShader);
    // The order here is the order in the destination vertex: position at byte 0, normal at 12 and
    // tangent at 24 when both are present, 40 bytes in all. Without a normal the tangent moves to
    // 12.
    const char* varyings[3];
    int varyingCount = 0;
    varyings[varyingCount++] = "out_pos";
    if (channelMask & kSkinChannelNormal)
        varyings[varyingCount++] = "out_normal";
    if (channelMask & kSkinChannelTangent)
        varyings[varyingCount++] = "out_tangent";
    // The list takes effect at the next link, so it has to be set before glLinkProgram.
    glTransformFeedbackVaryings(entry.program, varyingCount, varyings, GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(entry.program);
    GLint linked = GL_FALSE;
    glGetProgramiv(entry.program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE)
    {
        char log[512] = {};
        glGetProgramInfoLog(entry.program, sizeof(log), nullptr, log);
        PrintConsole("ERROR: Unable to link Transform Feedback shader! Error: \n%s", log);
        // Nothing of a failed key stays: the next rebuild starts afresh.
        glDeleteProgram(entry.program);
        glDeleteShader(entry.vertexShader);
        return nullptr;
    }
    if (storageKind == kBoneStorageUniformBlock)
    {
        const GLuint block = glGetUniformBlockIndex(entry.program, "MtxBlock");
        entry.bonesLocation = block == GL_INVALID_INDEX ? -1 : int(block);
        if (block != GL_INVALID_INDEX)
            glUniformBlockBinding(entry.program, block, 0);
    }
    else
    {
        entry.bonesLocation = glGetUniformLocation(entry.program, "bones");
        if (storageKind == kBoneStorageTexture)
        {
            // glUniform1i writes to the program in use, so this one is made current first, and it
            // stays current afterwards.
            UseGLESProgram(GetCurrentGLESState(), entry.program);
            glUniform1i(entry.bonesLocation, 0);
        }
    }
    // The order fixes the meaning of the entries of TransformFeedbackProgram::attributes, so the
    // code that binds vertex data depends on it.
    static const char* const kAttributes[5] = {"in_vertex", "in_normal", "in_tangent", "in_boneIndices",
                                               "in_boneWeights"};
    for (int i = 0; i < 5; ++i)
        entry.attributes[i] = glGetAttribLocation(entry.program, kAttributes[i]);
    // Attributes a key leaves out raise an error the next check must not see.
    glGetError();
    return &s_SkinningPrograms.emplace(key, entry).first->second;
}

// Empties the cache whether or not GL objects can be deleted. Without a context the request to
// delete is dropped and the names are just forgotten.
void FlushTransformFeedbackPrograms(bool deleteGLObjects)
{
    deleteGLObjects = deleteGLObjects && HasEGLContext();
    if (deleteGLObjects)
    {
        for (auto& entry : s_SkinningPrograms)
        {
            glDeleteProgram(entry.second.program);
            glDeleteShader(entry.second.vertexShader);
        }
        if (s_SkinningFragmentShader)
            glDeleteShader(s_SkinningFragmentShader);
    }
    // Program pointers handed out earlier dangle from here on, so callers have to ask for their
    // program again.
    s_SkinningPrograms.clear();
    s_SkinningFragmentShader = 0;
}

size_t GetTransformFeedbackProgramCount()
{
    return s_SkinningPrograms.size();
}
