// Fixed function on OpenGL ES: the key of a device state, the generated
// texts, and (on a Mesa OpenGL ES 2.0 context) that every generated pair
// compiles and links.

#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESDeviceState.h"
#include "Runtime/GraphicsDevice/GLES/GLESFixedFunction.h"
#include "Runtime/GraphicsDevice/GLES/GlslGpuProgramGLES.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Tests/GraphicsDevice/GLESTestContext.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Combiner words: sources are 2 bits of kind (0 previous, 1 texture, 2
// constant, 3 primary) and the modifier above them; the operation in bits
// 8-15, the scale in 24-31.
constexpr uint32_t Word(int first, int operation, int second, int scale = 1)
{
    // Word(kTexture, kModulate, kPrimary) is 1 << 24 | 1 << 16 | 1 << 8 | 3, or 0x01010103. The
    // casts come before the shifts so that a large scale can't shift into a signed int's sign bit.
    return uint32_t(scale) << 24 | uint32_t(first) << 16 | uint32_t(operation) << 8 | uint32_t(second);
}
// The kinds fill the two low bits, so a modifier of 4, 8 or 12 can be or-ed in without changing
// the kind: kTexture | 4 is 5, whose low bits are still 1.
constexpr int kPrevious = 0, kTexture = 1, kConstant = 2, kPrimary = 3;
// Values for the operation byte of a two-source word. With 0x80 set, that byte holds a third
// source instead, as in the mix cases below.
constexpr int kReplace = 0, kModulate = 1, kAdd = 2, kAddSigned = 3, kSubtract = 4, kDot3 = 6, kDot3Alpha = 7;

GLESFixedFunctionKey PlainKey()
{
    // The key comes from the real builder and an otherwise default state, so the tests start from
    // what the device would make. The colour flag is what lets the vertex text read _glesColor.
    GLESDeviceState state;
    state.vertexColorPresent = true;
    GLESFixedFunctionKey key;
    BuildGLESFixedFunctionKey(state, 0, false, key);
    return key;
}

GLESFixedFunctionKey KeyWithUnits(int units, uint32_t color, uint32_t alpha)
{
    // Writes the combiner words straight into the key, past the builder, so a test can use words
    // no device state is set up for. Entries from units upwards stay as PlainKey left them.
    GLESFixedFunctionKey key = PlainKey();
    key.unitCount = static_cast<uint8_t>(units);
    for (int i = 0; i < units; ++i)
    {
        key.colorCombiners[i] = color;
        key.alphaCombiners[i] = alpha;
        key.texGenModes[i] = 0;
    }
    return key;
}

int Count(const std::string& text, const std::string& part)
{
    // The search resumes one character after each hit, so overlapping matches count too.
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string MainOf(const std::string& text)
{
    // The marker is 15 characters long: a newline, the 11 of "void main()", a newline, the brace
    // and a newline. A text without it gives an empty string, which fails the caller's comparison.
    const size_t at = text.find("\nvoid main()\n{\n");
    return at == std::string::npos ? std::string() : text.substr(at + 15);
}
} // namespace

TEST(GLESFixedFunction, TheSimplestKeyDeclaresOnlyWhatItUses)
{
    const GLESFixedFunctionKey key = PlainKey();
    EXPECT_EQ(key.unitCount, 0);
    EXPECT_EQ(key.lightCount, 0);
    // With no lights the type bits are all set, so an unused place can't be taken for type 0, a
    // spot light.
    EXPECT_EQ(key.lightTypes, 0xFFFFFFFFu);
    EXPECT_EQ(key.alphaFunction, 0);
    // The whole text is compared, so this also pins the order of the declarations and the spacing.
    EXPECT_EQ(GenerateGLESFixedFunctionVertexShader(key, 200),
              "    uniform highp mat4 glstate_matrix_mvp;\n"
              "attribute highp vec4 _glesVertex;\n"
              "attribute mediump vec3 _glesNormal;\n"
              "attribute lowp vec4 _glesColor;\n"
              "varying lowp vec4 v_color;\n"
              "\nvoid main()\n{\n"
              "    gl_Position = glstate_matrix_mvp * _glesVertex;\n"
              "    vec4 vertexColor = _glesColor;\n"
              "    v_color = vertexColor;\n"
              "}\n");
    // Just the body is compared here, which leaves the fragment declarations free to change.
    EXPECT_EQ(MainOf(GenerateGLESFixedFunctionFragmentShader(key, 200)),
              "    lowp vec4 color = v_color;\n    gl_FragColor = color;\n}\n");
}

TEST(GLESFixedFunction, LightsDeclareFourAndComputeAtMostFour)
{
    GLESDeviceState state;
    state.lighting = true;
    // Three lights of type 1, directional, set the directional flag. Their text still declares
    // four colours and attenuations, but adds up three lights and computes no eye position.
    state.lightCount = 3;
    for (int i = 0; i < 3; ++i)
        state.lightTypes[i] = 1;
    GLESFixedFunctionKey key;
    BuildGLESFixedFunctionKey(state, 0, false, key);
    EXPECT_TRUE(key.flags & kGLESFFDirectionalLights);
    std::string text = GenerateGLESFixedFunctionVertexShader(key, 200);
    EXPECT_EQ(Count(text, "uniform vec4 zarvo_LightColor"), 4);
    EXPECT_EQ(Count(text, "uniform vec4 zarvo_LightAtten"), 4);
    EXPECT_EQ(Count(text, "    color += computeDirLight(light"), 3);
    EXPECT_EQ(Count(text, "eyePosition  ="), 0);

    // Six lights are asked for and four computed. The types run 0, 2, 2, 0, 2, 2, so light 0 is a
    // spot light and light 1 a point light.
    state.lightCount = 6;
    for (int i = 0; i < 6; ++i)
        state.lightTypes[i] = i % 3 == 0 ? 0 : 2;  // spot and point lights need the eye position
    BuildGLESFixedFunctionKey(state, 0, false, key);
    text = GenerateGLESFixedFunctionVertexShader(key, 200);
    // The pattern stops before the light's kind, so it counts spot and point lights together.
    EXPECT_EQ(Count(text, "    color += compute"), 4);
    EXPECT_EQ(Count(text, "computeSpotLight(light0"), 1);
    EXPECT_EQ(Count(text, "computePointLight(light1"), 1);
    EXPECT_EQ(Count(text, "    highp vec4 eyePosition  = glstate_matrix_modelview0 * _glesVertex;\n"), 1);
}

TEST(GLESFixedFunction, CombinerLinesFollowTheirWords)
{
    const uint32_t modulate = Word(kTexture, kModulate, kPrimary);
    std::string fragment = GenerateGLESFixedFunctionFragmentShader(KeyWithUnits(1, modulate, modulate), 200);
    // Equal colour and alpha words merge into one rgba line. When they differ, as in the next
    // case, rgb and a are written separately.
    EXPECT_EQ(Count(fragment, "        color = (texture).rgba * (v_color).rgba;\n"), 1);
    EXPECT_EQ(Count(fragment, "        color.rgb"), 0);

    const uint32_t alpha = Word(kTexture | 4, kReplace, 0);
    fragment = GenerateGLESFixedFunctionFragmentShader(KeyWithUnits(1, modulate, alpha), 200);
    EXPECT_EQ(Count(fragment, "        color.rgb = (texture).rgb * (v_color).rgb;\n"), 1);
    EXPECT_EQ(Count(fragment, "        color.a = (texture).a;\n"), 1);

    // A scale of 2 adds a factor at the end of the line; the scale of 1 used above writes none.
    const uint32_t doubled = Word(kTexture, kModulate, kPrevious, 2);
    fragment = GenerateGLESFixedFunctionFragmentShader(KeyWithUnits(1, doubled, doubled), 200);
    EXPECT_EQ(Count(fragment, "        color = (texture).rgba * (prev).rgba * float(2.0);\n"), 1);

    // One minus alpha of the constant colour, and the three-source forms.
    const uint32_t lerp = Word(kTexture, 0x80 | kConstant, kPrevious);
    fragment = GenerateGLESFixedFunctionFragmentShader(KeyWithUnits(1, lerp, lerp), 200);
    // mix(x, y, a) is x * (1 - a) + y * a, so the word's first source comes second in the call: a
    // constant alpha of 1 gives the texture, and 0 gives the previous colour.
    EXPECT_NE(fragment.find("mix((prev).rgba, (texture).rgba, (_glesTextureEnvColor0).a)"), std::string::npos);
    StartLogCapture();
    // The added 0x40 asks for a three-source form that is not supported. It is logged and written
    // as a plain mix, so the shader still compiles.
    const uint32_t signedAdd = Word(kTexture, 0x80 | 0x40 | kConstant, kPrevious);
    fragment = GenerateGLESFixedFunctionFragmentShader(KeyWithUnits(1, signedAdd, signedAdd), 200);
    EXPECT_TRUE(LogContains("Combiner function not supported by OpenGLES, defaulting to LERP!"));
    EXPECT_NE(fragment.find("mix("), std::string::npos);
    // Operation 9 is unknown: the generator logs it and writes white for the colour. The alpha
    // word differs, so the fallback shows up on a line for rgb alone.
    fragment = GenerateGLESFixedFunctionFragmentShader(KeyWithUnits(1, Word(kTexture, 9, kPrimary), 0), 200);
    EXPECT_TRUE(LogContains("Error: Unsupported combiner operation 9"));
    EXPECT_NE(fragment.find("        color.rgb = vec3(1.0);\n"), std::string::npos);
}

TEST(GLESFixedFunction, AlphaTestsAndTheirAbsence)
{
    GLESDeviceState state;
    state.alphaFunction = 8;  // always
    GLESFixedFunctionKey key;
    BuildGLESFixedFunctionKey(state, 0, false, key);
    // A test that always passes is folded into 0, the value for no test, so both states share one
    // key and the text has no discard.
    EXPECT_EQ(key.alphaFunction, 0);
    EXPECT_EQ(GenerateGLESFixedFunctionFragmentShader(key, 200).find("discard"), std::string::npos);

    state.alphaFunction = 5;
    BuildGLESFixedFunctionKey(state, 0, true, key);  // the device tests alpha itself
    EXPECT_EQ(key.alphaFunction, 0);
    BuildGLESFixedFunctionKey(state, 0, false, key);
    std::string fragment = GenerateGLESFixedFunctionFragmentShader(key, 200);
    EXPECT_NE(fragment.find("uniform lowp float _glesAlphaTestReference;\n"), std::string::npos);
    // The shader tests the opposite of the function, since it decides what to drop. Function 5
    // passes greater values, so an alpha equal to the reference is discarded.
    EXPECT_NE(fragment.find("    if (color.a <=_glesAlphaTestReference)\n        discard;\n"), std::string::npos);

    state.alphaFunction = 1;  // never passes
    BuildGLESFixedFunctionKey(state, 0, false, key);
    fragment = GenerateGLESFixedFunctionFragmentShader(key, 200);
    // The discard has no condition, and the reference isn't compared.
    EXPECT_NE(fragment.find("    gl_FragColor = color;\n        discard;\n}\n"), std::string::npos);
}

TEST(GLESFixedFunction, Level300WritesGLSLES300)
{
    const uint32_t modulate = Word(kTexture, kModulate, kPrimary);
    GLESFixedFunctionKey key = KeyWithUnits(1, modulate, modulate);
    const std::string vertex = GenerateGLESFixedFunctionVertexShader(key, 300);
    const std::string fragment = GenerateGLESFixedFunctionFragmentShader(key, 300);
    // GLSL ES accepts the version line only at the very start of the text, so this compares the
    // first 16 characters instead of searching for them.
    EXPECT_EQ(vertex.compare(0, 16, "#version 300 es\n"), 0);
    EXPECT_EQ(fragment.compare(0, 16, "#version 300 es\n"), 0);
    EXPECT_NE(vertex.find("in highp vec4 _glesVertex;\n"), std::string::npos);
    EXPECT_NE(vertex.find("out lowp vec4 v_color;\n"), std::string::npos);
    // GLSL ES 3.00 has no gl_FragColor, attribute or varying, so the text declares its own output
    // and uses in and out.
    EXPECT_NE(fragment.find("    _glesFragColor = color;\n"), std::string::npos);
    EXPECT_NE(fragment.find("= texture(u_sampler0, v_texCoord0);\n"), std::string::npos);
}

TEST(GLESFixedFunction, AnIdentityCubeUnitPassesItsCoordinatesThrough)
{
    GLESFixedFunctionKey key = KeyWithUnits(1, Word(kTexture, kReplace, 0), Word(kTexture, kReplace, 0));
    // Bit 0 marks unit 0 as a cube map. Its matrix flags are left as the builder made them for an
    // identity matrix, so the coordinates are copied as xyz and no texture matrix is declared.
    key.cubeUnitMask = 1;
    const std::string vertex = GenerateGLESFixedFunctionVertexShader(key, 200);
    EXPECT_EQ(vertex.find("glstate_matrix_texture0"), std::string::npos);
    EXPECT_NE(vertex.find("    v_texCoord0 = _glesMultiTexCoord0.xyz;\n"), std::string::npos);
}

TEST(GLESFixedFunction, TheCachesOrdersLookAtTheirOwnFields)
{
    GLESFixedFunctionKey a = PlainKey(), b = PlainKey();
    // The alpha test exists in the fragment text alone. The vertex order must therefore call the
    // keys equal, so that they can share a vertex shader, while the other two orders tell them
    // apart.
    b.alphaFunction = 5;
    const GLESFixedFunctionVertexLess vertexLess;
    const GLESFixedFunctionFragmentLess fragmentLess;
    const GLESFixedFunctionProgramLess programLess;
    EXPECT_FALSE(vertexLess(a, b) || vertexLess(b, a));
    EXPECT_TRUE(fragmentLess(a, b) || fragmentLess(b, a));
    EXPECT_TRUE(programLess(a, b) || programLess(b, a));
    // Words past the unit count are not compared.
    a.colorCombiners[3] = 1;
    // An order that put each key before the other would break a sorted container.
    EXPECT_FALSE(programLess(a, b) && programLess(b, a));
    // Copying first makes the keys equal in everything but the combiner changed next, which lies
    // past their unit count of 0.
    b = a;
    b.colorCombiners[3] = 7;
    EXPECT_FALSE(programLess(a, b) || programLess(b, a));
}

namespace
{
// Keys across the generator's branches.
std::vector<GLESFixedFunctionKey> KeyTable()
{
    // The order sets the index printed on a failure: 0 to 8 are combiner words, 9 to 13 generated
    // coordinates, 14 the projective key, 15 to 17 fog, 18 to 24 alpha tests and 25 to 28 flags.
    std::vector<GLESFixedFunctionKey> keys;
    const uint32_t words[] = {Word(kTexture, kModulate, kPrimary), Word(kTexture, kReplace, 0),
                              Word(kTexture, kAdd, kPrevious, 2), Word(kTexture, kAddSigned, kConstant),
                              Word(kTexture, kSubtract, kPrevious, 4), Word(kTexture, kDot3, kPrimary),
                              Word(kTexture, kDot3Alpha, kPrimary), Word(kTexture | 8, 0x80 | 0x20 | kConstant, kPrevious),
                              Word(kTexture | 12, 0x80 | 0x60 | 8 | kPrimary, kPrevious)};
    // Two units make the second one read what the first produced. The alpha word differs from each
    // colour word in the table, so these keys take the split rgb and a path.
    for (uint32_t word : words)
        keys.push_back(KeyWithUnits(2, word, Word(kTexture | 4, kModulate, kPrevious | 4)));
    for (int texGen = 1; texGen <= 5; ++texGen)
    {
        GLESFixedFunctionKey key = KeyWithUnits(1, words[0], words[0]);
        key.texGenModes[0] = texGen;
        key.unitMatrixFlags = 1;
        // Generation modes 4 and 5 are paired with a cube map unit.
        if (texGen >= 4)
            key.cubeUnitMask = 1;
        keys.push_back(key);
    }
    GLESFixedFunctionKey projective = KeyWithUnits(1, words[0], words[0]);
    projective.unitMatrixFlags = 3;
    keys.push_back(projective);
    for (int fog = 1; fog <= 3; ++fog)
    {
        GLESFixedFunctionKey key = PlainKey();
        key.fogMode = static_cast<uint8_t>(fog);
        keys.push_back(key);
    }
    // Function 8 is left out because the builder turns it into 0, which the plain keys already
    // cover.
    for (int alpha = 1; alpha <= 7; ++alpha)
    {
        GLESFixedFunctionKey key = PlainKey();
        key.alphaFunction = static_cast<uint8_t>(alpha);
        keys.push_back(key);
    }
    // Or-ing the flags gives an int, so each entry is cast back to give the list a single element
    // type.
    for (uint16_t flags : {uint16_t(kGLESFFLighting | kGLESFFDirectionalLights),
                           uint16_t(kGLESFFLighting | kGLESFFSpecular | kGLESFFColorMaterialAmbientDiffuse),
                           uint16_t(kGLESFFLighting | kGLESFFColorMaterialEmission | kGLESFFNoVertexColor),
                           uint16_t(kGLESFFPoints | kGLESFFNoVertexColor)})
    {
        GLESFixedFunctionKey key = PlainKey();
        key.flags = flags;
        if (flags & kGLESFFLighting)
        {
            key.lightCount = 4;
            // Types take four bits per light: 0x1111 is four directional lights, and 0x2012 mixes
            // point, directional and spot lights.
            key.lightTypes = (flags & kGLESFFDirectionalLights) ? 0x1111u : 0x2012u;
        }
        keys.push_back(key);
    }
    return keys;
}
} // namespace

TEST(GLES20FixedFunctionPrograms, EveryGeneratedPairCompilesAndLinks)
{
    GLESTestContext context(2);
    if (!context.Ready())
        GTEST_SKIP() << context.Problem();
    // The capabilities are global. They are saved here and put back at the end; the checks in
    // between don't stop the test, so that last line is reached.
    GLESCapabilities saved = GetGLESCaps();
    GLint attributes = 0;
    gles::glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
    // Gives the program code the real attribute limit of this context.
    GetGLESCaps().maxVertexAttributes = attributes;
    StartLogCapture();
    int index = 0;
    for (const GLESFixedFunctionKey& key : KeyTable())
    {
        const std::string vertexText = GenerateGLESFixedFunctionVertexShader(key, 200);
        const std::string fragmentText = GenerateGLESFixedFunctionFragmentShader(key, 200);
        const GLuint vertex = gles::glCreateShader(GL_VERTEX_SHADER);
        const GLuint fragment = gles::glCreateShader(GL_FRAGMENT_SHADER);
        EXPECT_TRUE(CompileShaderText(vertex, 0, vertexText)) << index << "\n" << vertexText;
        EXPECT_TRUE(CompileShaderText(fragment, 1, fragmentText)) << index << "\n" << fragmentText;
        {
            // The program lives in a block of its own so that it is gone before the shaders it was
            // linked from are deleted.
            GLESFixedFunctionProgram program(vertex, fragment);
            EXPECT_NE(program.GetProgram(), 0u) << index;
            // The per-draw matrices are the device's; every program has the projection product.
            EXPECT_TRUE(program.GetLayout().GetBuiltinParams().IsUsed(kShaderInstanceMatMVP)) << index;
        }
        gles::glDeleteShader(vertex);
        gles::glDeleteShader(fragment);
        ++index;
    }
    EXPECT_EQ(CountLogEntries(LogType_Error, "GLSL error"), 0);
    GetGLESCaps() = saved;
}
