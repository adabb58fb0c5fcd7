// Seeds: OpenGL ES program texts of the shapes shader assets carry.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

// Writes three program texts into the folder given as the sole argument, each shaped to exercise a
// different part of the target's prefix removal, stage split and attribute scan. A failed write
// does not stop the later ones, since &= still evaluates its right side; the exit code is 1 if one
// failed and 2 for a wrong argument count.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    // The varying stands before both sections, so it is shared text that belongs to each stage.
    bool ok = WriteSeed(folder, "vertex-colour",
                        std::string("!!GLES\nvarying lowp vec4 v_color;\n#ifdef VERTEX\n"
                                    "attribute highp vec4 _glesVertex;\nattribute lowp vec4 _glesColor;\n"
                                    "uniform highp mat4 glstate_matrix_mvp;\n"
                                    "void main() { v_color = _glesColor; gl_Position = glstate_matrix_mvp * "
                                    "_glesVertex; }\n#endif\n#ifdef FRAGMENT\n"
                                    "void main() { gl_FragColor = v_color; }\n#endif\n"));
    // The empty SHADOWS block nests a second #endif inside the vertex section: a split that
    // stopped at the first #endif would lose the attributes.
    ok &= WriteSeed(folder, "textured-tangent",
                    std::string("!!GLES\n#ifdef VERTEX\n#ifdef SHADOWS\n#endif\nattribute vec4 _glesVertex;\n"
                                "attribute vec4 _glesMultiTexCoord0;\nattribute vec4 _glesTANGENT;\n"
                                "varying vec2 uv;\nvoid main() { uv = _glesMultiTexCoord0.xy; gl_Position = "
                                "_glesVertex + _glesTANGENT; }\n#endif\n#ifdef FRAGMENT\n"
                                "#extension GL_OES_standard_derivatives : enable\nuniform sampler2D _MainTex;\n"
                                "varying vec2 uv;\nvoid main() { gl_FragColor = texture2D(_MainTex, uv); }\n#endif\n"));
    // No newline follows the prefix, so removing its 7 characters leaves #version at the very
    // start, where GLSL ES requires it.
    ok &= WriteSeed(folder, "version-300",
                    std::string("!!GLES3#version 300 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\n"
                                "uniform _Block { highp mat4 glstate_matrix_mvp; };\n"
                                "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n#endif\n"
                                "#ifdef FRAGMENT\nout lowp vec4 _glesFragColor;\n"
                                "void main() { _glesFragColor = vec4(1.0); }\n#endif\n"));
    return ok ? 0 : 1;
}
