// The OpenGL ES forms the data builder writes beside a shader's desktop
// GLSL programs: the ES device's attribute and matrix names declared where
// they are used, shared float uniforms in one precision, the text's own
// conditionals honoured, and no ES form where a desktop built-in has none.

#include "Tools/DataBuilder/BuiltinShaderTexts.h"
#include "Tools/DataBuilder/GLESShaderTranslation.h"

#include <gtest/gtest.h>

#include <string>

using namespace databuilder;

namespace
{
// Shared by three tests that match whole lines of the result, two-space indents and semicolons
// included, so any change to the spacing or names here has to be repeated in their expected
// strings. `_Color`, `_MainTex` and the varyings stand above both stage sections, which makes them
// the shared declarations that the two languages treat differently.
const char* const kLitProgram = "!!GLSL\n"
                                "uniform vec4 _Color;\n"
                                "uniform sampler2D _MainTex;\n"
                                "varying vec2 uv;\n"
                                "varying vec3 normal;\n"
                                "#ifdef VERTEX\n"
                                "void main() {\n"
                                "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                                "  uv = (gl_TextureMatrix[1] * gl_MultiTexCoord0).xy;\n"
                                "  normal = gl_NormalMatrix * gl_Normal; // gl_Vertex again\n"
                                "}\n"
                                "#endif\n"
                                "#ifdef FRAGMENT\n"
                                "void main() { gl_FragColor = texture2D(_MainTex, uv) * _Color; }\n"
                                "#endif\n";

// Counts overlapping matches too, since the search resumes one character past the last start and
// not past its end: "aa" in "aaa" counts 2. An empty part still ends the loop, because a search
// from beyond the end of the text gives `npos`.
size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
} // namespace

TEST(GLESShaderTranslation, BuiltinsBecomeTheDevicesNamesDeclaredInTheirStage)
{
    std::string es;
    ASSERT_TRUE(TranslateGLSLToGLES(kLitProgram, es));
    // Seven characters take in the line break after the marker, so a "!!GLES3" header would fail
    // here: its seventh character is '3'.
    EXPECT_EQ(es.compare(0, 7, "!!GLES\n"), 0);
    EXPECT_NE(es.find("  gl_Position = glstate_matrix_mvp * _glesVertex;\n"), std::string::npos) << es;
    // The same line of the program uses `gl_Normal` in code and `gl_Vertex` in a trailing comment,
    // so a blind search and replace over the text would fail this check.
    EXPECT_NE(es.find("// gl_Vertex again"), std::string::npos) << "comments stay as they are";
    const size_t vertex = es.find("#ifdef VERTEX\n");
    const size_t fragment = es.find("#ifdef FRAGMENT\n");
    // Both markers have to be found before they serve as bounds: `npos` is the largest `size_t`,
    // so with a missing fragment marker any real position would pass the "before the fragment
    // stage" checks below.
    ASSERT_NE(vertex, std::string::npos);
    ASSERT_NE(fragment, std::string::npos);
    // Inputs and matrices at the head of the vertex section, each once.
    for (const char* declaration :
         {"attribute highp vec4 _glesVertex;\n", "attribute highp vec4 _glesMultiTexCoord0;\n",
          "attribute highp vec3 _glesNormal;\n", "uniform highp mat4 glstate_matrix_mvp;\n",
          "uniform highp mat4 glstate_matrix_texture1;\n", "uniform highp mat3 _glesNormalMatrix;\n"})
    {
        // A declaration that is missing gives `npos`, which passes the first comparison but fails
        // the second. The count then runs over the whole text, so a further copy in the fragment
        // section or above both stages fails as well.
        const size_t at = es.find(declaration);
        EXPECT_GT(at, vertex) << declaration;
        EXPECT_LT(at, fragment) << declaration;
        EXPECT_EQ(Count(es, declaration), 1u) << declaration;
    }
    // The constant index becomes part of the uniform's name: unit 1 gives
    // `glstate_matrix_texture1`. That only works for an index written as a number; the computed
    // `gl_TextureMatrix[u]` is among the refused cases further down.
    EXPECT_NE(es.find("  uv = (glstate_matrix_texture1 * _glesMultiTexCoord0).xy;\n"), std::string::npos) << es;
    EXPECT_NE(es.find("  normal = _glesNormalMatrix * _glesNormal;"), std::string::npos) << es;
    // Both stages read _Color: one precision for both; samplers keep theirs.
    EXPECT_NE(es.find("uniform highp vec4 _Color;\n"), std::string::npos);
    EXPECT_NE(es.find("uniform sampler2D _MainTex;\n"), std::string::npos);
    EXPECT_GT(es.find("#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#endif\n"), fragment);

    // A program's own tangent input takes the name the ES device binds the tangent channel to.
    const char* const tangent = "!!GLSL\n#ifdef VERTEX\nattribute vec4 TANGENT;\n"
                                "void main() { gl_Position = gl_Vertex + TANGENT; }\n#endif\n";
    for (const bool es3 : {false, true})
    {
        ASSERT_TRUE(es3 ? TranslateGLSLToGLES3(tangent, es) : TranslateGLSLToGLES(tangent, es));
        // Only the name and, for 3.00, the keyword change. The program's own declaration gains no
        // `highp`, unlike the inputs the translation declares itself, such as `attribute highp
        // vec4 _glesVertex`.
        EXPECT_NE(es.find(es3 ? "in vec4 _glesTANGENT;\n" : "attribute vec4 _glesTANGENT;\n"), std::string::npos) << es;
        EXPECT_NE(es.find("gl_Position = _glesVertex + _glesTANGENT;"), std::string::npos) << es;
    }
}

TEST(GLESShaderTranslation, The300FormsDeclareEachStagesInputsAndOutputs)
{
    std::string es;
    ASSERT_TRUE(TranslateGLSLToGLES3(kLitProgram, es));
    // GLSL ES 3.00 allows nothing but white space and comments ahead of `#version`, so it has to
    // come directly after the marker line. The 24 characters are 8 for "!!GLES3" and 16 for the
    // version line, each with its line break.
    EXPECT_EQ(es.compare(0, 24, "!!GLES3\n#version 300 es\n"), 0) << es;
    const size_t vertex = es.find("#ifdef VERTEX\n");
    const size_t fragment = es.find("#ifdef FRAGMENT\n");
    ASSERT_NE(vertex, std::string::npos);
    ASSERT_NE(fragment, std::string::npos);
    // One desktop `varying` turns into two declarations: `out` in the vertex stage, which writes
    // it, and `in` in the fragment stage, which reads it.
    for (const char* declaration : {"in highp vec4 _glesVertex;\n", "out vec2 uv;\n", "out vec3 normal;\n"})
    {
        const size_t at = es.find(declaration);
        EXPECT_GT(at, vertex) << declaration << es;
        EXPECT_LT(at, fragment) << declaration;
    }
    // Searches from the end because the sampler is a shared line repeated in each stage: its first
    // copy belongs to the vertex section, and only the last one can show what the fragment section
    // declares.
    for (const char* declaration :
         {"out mediump vec4 _glesFragColor;\n", "in vec2 uv;\n", "uniform sampler2D _MainTex;\n"})
        EXPECT_GT(es.rfind(declaration), fragment) << declaration << es;
    // The shared lines head each stage and are nowhere else.
    EXPECT_EQ(Count(es, "uniform highp vec4 _Color;\n"), 2u) << es;
    // The first copy already lies inside the vertex section, so neither of the two counted above
    // stands ahead of the stages.
    EXPECT_GT(es.find("uniform highp vec4 _Color;\n"), vertex);
    EXPECT_EQ(es.find("varying"), std::string::npos) << es;
    EXPECT_EQ(es.find("attribute"), std::string::npos) << es;
    // 3.00 has no `gl_FragColor`, hence the declared output that takes its place, and its single
    // overloaded `texture` replaces the look-ups named after their sampler type.
    EXPECT_NE(es.find("_glesFragColor = texture(_MainTex, uv) * _Color;"), std::string::npos) << es;

    // Level look-ups exist in every 3.00 stage.
    const char* const lod = "!!GLSL\nuniform sampler2D t;\n#ifdef FRAGMENT\nvoid main() { gl_FragColor = "
                            "texture2DLod(t, vec2(0.0), 1.0); }\n#endif\n";
    ASSERT_TRUE(TranslateGLSLToGLES3(lod, es));
    EXPECT_NE(es.find("_glesFragColor = textureLod(t, vec2(0.0), 1.0);"), std::string::npos) << es;
    // GLSL ES 1.00 has `texture2DLod` in the vertex stage only, so the same text that passes for
    // 3.00 is refused here.
    EXPECT_FALSE(TranslateGLSLToGLES(lod, es));
    // A macro's look-up is renamed too: it is compiled where it is used.
    ASSERT_TRUE(TranslateGLSLToGLES3("!!GLSL\nuniform sampler2D t;\n#define LOOK texture2D(t, vec2(0.0))\n"
                                     "#ifdef FRAGMENT\nvoid main() { gl_FragColor = LOOK; }\n#endif\n",
                                     es));
    EXPECT_NE(es.find("#define LOOK texture(t, vec2(0.0))"), std::string::npos) << es;
    EXPECT_FALSE(TranslateGLSLToGLES3("!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = ftransform(); }\n#endif\n", es));
}

TEST(GLESShaderTranslation, DesktopOnlyBuiltinsHaveNoESForm)
{
    struct Case
    {
        const char* what;
        const char* text;
        bool translates;
        // Read only as an addition to `translates`: a row that has a 1.00 form is expected to have
        // a 3.00 one too, so this is set where 3.00 alone succeeds and rows refused by both can
        // leave it out.
        bool translatesTo300 = false;
    };
    // The two rows with defines differ in which branch is live. With `NATIVE` defined the shadow
    // sampler is declared, and that alone rules out 1.00 although `main` never reads it. With only
    // `DEPTH` defined, `defined(NATIVE) && DEPTH` is 0 && 1, so the `#else` branch counts and the
    // `shadow2D` call in the skipped one does no harm.
    const Case cases[] = {
        {"a vertex input in the fragment stage",
         "!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"
         "#ifdef FRAGMENT\nvoid main() { gl_FragColor = gl_Color; }\n#endif\n",
         false},
        {"fixed-function transform", "!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = ftransform(); }\n#endif\n",
         false},
        {"a light of the desktop state",
         "!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position = gl_LightSource[0].position; }\n#endif\n", false},
        {"a texture matrix of a computed unit",
         "!!GLSL\n#ifdef VERTEX\nuniform int u;\nvoid main() { gl_Position = gl_TextureMatrix[u] * gl_Vertex; }\n"
         "#endif\n",
         false},
        {"a depth comparison the defines select",
         "!!GLSL\n#define NATIVE 1\n#ifdef FRAGMENT\n#if defined(NATIVE)\nuniform sampler2DShadow s;\n#endif\n"
         "void main() { gl_FragColor = vec4(1.0); }\n#endif\n",
         false, true},
        {"a depth comparison the defines leave out",
         "!!GLSL\n#define DEPTH 1\n#ifdef FRAGMENT\n#if defined(NATIVE) && DEPTH\nuniform sampler2DShadow s;\n"
         "void main() { gl_FragColor = shadow2D(s, vec3(0.0)).rrrr; }\n#else\n"
         "void main() { gl_FragColor = vec4(1.0); }\n#endif\n#endif\n",
         true, true},
        {"a level look-up in the fragment stage",
         "!!GLSL\nuniform sampler2D t;\n#ifdef FRAGMENT\nvoid main() { gl_FragColor = texture2DLod(t, vec2(0.0), "
         "1.0); }\n#endif\n",
         false, true},
        {"not a GLSL text", "!!ARBvp1.0\nEND\n", false},
    };
    for (const Case& c : cases)
    {
        // A refused translation must leave the caller's string as it was, so it starts with a text
        // no translation would produce.
        std::string es = "untouched";
        EXPECT_EQ(TranslateGLSLToGLES(c.text, es), c.translates) << c.what;
        if (!c.translates)
        {
            EXPECT_EQ(es, "untouched") << c.what;
        }
        es = "untouched";
        EXPECT_EQ(TranslateGLSLToGLES3(c.text, es), c.translates || c.translatesTo300) << c.what;
    }
}

// Depth textures and shadow maps are read at full precision in both
// languages (a sampler's default is low); other samplers keep the default.
TEST(GLESShaderTranslation, DepthTexturesAreSampledAtHighPrecision)
{
    // `_CameraDepthTextureCopy` begins with the name of a depth texture and must still keep the
    // default precision, so names have to be compared whole. The declarations are split between
    // the shared part and the fragment section, and between 2D and cube samplers, to cover each
    // place and type.
    const char* const text = "!!GLSL\nuniform sampler2D _CameraDepthTexture;\nuniform sampler2D _MainTex;\n"
                             "#ifdef FRAGMENT\nuniform samplerCube _ShadowMapTexture;\n"
                             "uniform sampler2D _CameraDepthTextureCopy;\nvoid main() { gl_FragColor = "
                             "texture2D(_CameraDepthTexture, vec2(0.0)) + texture2D(_MainTex, vec2(0.0)) + "
                             "textureCube(_ShadowMapTexture, vec3(1.0)) + texture2D(_CameraDepthTextureCopy, "
                             "vec2(0.0)); }\n#endif\n";
    for (const bool es3 : {false, true})
    {
        std::string es;
        ASSERT_TRUE(es3 ? TranslateGLSLToGLES3(text, es) : TranslateGLSLToGLES(text, es));
        EXPECT_NE(es.find("uniform highp sampler2D _CameraDepthTexture;\n"), std::string::npos) << es;
        EXPECT_NE(es.find("uniform highp samplerCube _ShadowMapTexture;\n"), std::string::npos) << es;
        EXPECT_NE(es.find("uniform sampler2D _MainTex;\n"), std::string::npos) << es;
        EXPECT_NE(es.find("uniform sampler2D _CameraDepthTextureCopy;\n"), std::string::npos) << es;
    }
}

// 3.00 samplers compare depths as desktop ones do: the map gets a precision
// (its type has no default) and the look-up the vector desktop GLSL answers.
TEST(GLESShaderTranslation, DepthComparisonsBecome300ShadowSamplers)
{
    const char* const text = "!!GLSL\nuniform sampler2DShadow map;\nvarying vec4 coord;\n"
                             "#ifdef VERTEX\nvoid main() { coord = gl_Vertex; gl_Position = gl_Vertex; }\n#endif\n"
                             "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(shadow2D(map, coord.xyz).r + "
                             "shadow2DProj(map, coord).r); }\n#endif\n";
    std::string es;
    ASSERT_TRUE(TranslateGLSLToGLES3(text, es));
    const size_t precision = es.find("precision highp sampler2DShadow;\n");
    ASSERT_NE(precision, std::string::npos) << es;
    EXPECT_LT(precision, es.find("#ifdef VERTEX")) << "both stages declare the map";
    // In 3.00 `texture` on a shadow sampler returns a single float, on which the program's `.r`
    // would not compile. The helpers widen it to a `vec4`, so the expression around the call can
    // stay as written.
    EXPECT_NE(es.find("_glesFragColor = vec4(_glesShadow2D(map, coord.xyz).r + _glesShadow2DProj(map, coord).r);"),
              std::string::npos)
        << es;
    for (const char* helper :
         {"vec4 _glesShadow2D(highp sampler2DShadow map, vec3 coord) { return vec4(texture(map, coord)); }\n",
          "vec4 _glesShadow2DProj(highp sampler2DShadow map, vec4 coord) { return vec4(textureProj(map, coord)); }\n"})
        EXPECT_GT(es.find(helper), es.find("#ifdef FRAGMENT")) << helper << es;
    EXPECT_FALSE(TranslateGLSLToGLES(text, es)) << "OpenGL ES 2.0 reads depth maps as plain textures";
}

TEST(GLESShaderTranslation, EachDesktopSubProgramGetsAnESOneBesideIt)
{
    // Four mentions of a sub-program, of which one can be translated: the lit program with its
    // keywords, a desktop one refused for `ftransform`, a Direct3D one that is no GLSL, and one
    // inside a comment. The counts of 1 below therefore also show that the other three add
    // nothing.
    const std::string text = std::string("Shader \"T\" {\n  SubShader {\n    Pass {\n      Program \"vp\" {\n"
                                         "        SubProgram \"opengl \" { Keywords { \"A\" }\n\"") +
                             kLitProgram +
                             "\"\n        }\n"
                             "        SubProgram \"opengl \" {\n\"!!GLSL\n#ifdef VERTEX\nvoid main() { gl_Position "
                             "= ftransform(); }\n#endif\n\"\n        }\n"
                             "        SubProgram \"d3d9 \" {\n\"vs_2_0\n\"\n        }\n"
                             "      }\n    }\n  }\n  // SubProgram \"opengl \" { in a comment }\n}\n";
    const std::string out = AddGLESSubPrograms(text);
    EXPECT_EQ(Count(out, "SubProgram \"gles \""), 1u) << out;
    EXPECT_EQ(Count(out, "SubProgram \"gles3 \""), 1u) << out;
    // The keywords are copied ahead of the translated text, so the ES block is selected by the
    // same keyword set as its desktop twin.
    EXPECT_NE(out.find("SubProgram \"gles \" { Keywords { \"A\" }\n\"!!GLES\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SubProgram \"gles3 \" { Keywords { \"A\" }\n\"!!GLES3\n"), std::string::npos) << out;
    // The desktop text is all still there, in order, with the ES blocks after their twin.
    const size_t twin = out.find("SubProgram \"opengl \" { Keywords");
    // The expected order is desktop twin, `gles3`, `gles`, then the next desktop sub-program,
    // whose `ftransform` marks its place.
    EXPECT_LT(twin, out.find("SubProgram \"gles3 \""));
    EXPECT_LT(out.find("SubProgram \"gles3 \""), out.find("SubProgram \"gles \""));
    EXPECT_LT(out.find("SubProgram \"gles \""), out.find("ftransform"));
    std::string withoutES = out;
    for (const char* block : {"\nSubProgram \"gles \"", "\nSubProgram \"gles3 \""})
    {
        // Cuts each added block from the line break before it through its closing brace, 8 spaces
        // and the brace making the 9. The brace is searched from the block's start, as earlier
        // blocks end the same way. The space inside "gles " keeps that search from matching
        // `gles3`. What remains must equal the input byte for byte.
        const size_t start = withoutES.find(block);
        const size_t end = withoutES.find("        }", start) + 9;
        withoutES.erase(start, end - start);
    }
    EXPECT_EQ(withoutES, text);

    // An author's own ES sub-programs stand, each language on its own.
    const std::string own = "SubProgram \"gles \" { \"!!GLES\n\" }\nSubProgram \"gles3 \" { \"!!GLES3\n\" }\n" + text;
    EXPECT_EQ(AddGLESSubPrograms(own), own);
    // With only a `gles` block of the author's, the `gles3` one is still added.
    const std::string own2 = "SubProgram \"gles \" { \"!!GLES\n\" }\n" + text;
    EXPECT_EQ(Count(AddGLESSubPrograms(own2), "SubProgram \"gles3 \""), 1u);
}

TEST(GLESShaderTranslation, TheBuiltinShadersProgramsTranslate)
{
    int count = 0;
    const BuiltinShaderText* shaders = GetBuiltinShaderTexts(&count);
    size_t desktop = 0, es = 0, es3 = 0;
    for (int i = 0; i < count; ++i)
    {
        const std::string out = AddGLESSubPrograms(shaders[i].text);
        // Desktop programs are counted in the source text and ES ones in the result, so an ES
        // block that a built-in shader already brings along would count as well.
        desktop += Count(shaders[i].text, "SubProgram \"opengl \"");
        es += Count(out, "SubProgram \"gles \"");
        es3 += Count(out, "SubProgram \"gles3 \"");
        // 3.00 has every 1.00 form and more (level look-ups in the fragment stage).
        EXPECT_GE(Count(out, "SubProgram \"gles3 \""), Count(out, "SubProgram \"gles \"")) << shaders[i].name;
        // An ES block opening with the desktop marker would mean the program was copied without
        // being translated.
        EXPECT_EQ(out.find("\"gles \" {\n\"!!GLSL"), std::string::npos) << shaders[i].name;
    }
    // Only the programs that compare depths in hardware have no 1.00 form; 3.00 has them all.
    EXPECT_GT(es, desktop * 3 / 4);
    // Together with the check above this sets a band: for 100 desktop programs, 76 to 99 may have
    // a 1.00 form. Built-in shaders that add or drop hardware depth comparisons can move the count
    // out of it.
    EXPECT_LT(es, desktop);
    EXPECT_EQ(es3, desktop);
}
