// Seeds: the built-in shaders as the data builder writes them, and program texts of their shapes.

#include "Tools/DataBuilder/BuiltinShaderTexts.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

// Writes one seed for each entry of the built-in shader table, then a hand-written desktop
// program. Every write is attempted, and one failure turns the exit code to 1.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    int count = 0;
    const databuilder::BuiltinShaderText* shaders = databuilder::GetBuiltinShaderTexts(&count);
    bool ok = true;
    // The name carries the table index, so reordering the table changes which shader a seed name
    // stands for.
    for (int i = 0; i < count; ++i)
        ok &= WriteSeed(folder, "builtin-" + std::to_string(i), std::string(shaders[i].text));
    // With SHADOW defined and NATIVE not, the first fragment branch is live and the shadow2D
    // branch is inactive text. The vertex stage uses desktop built-ins such as gl_Vertex, which
    // OpenGL ES lacks.
    ok &= WriteSeed(folder, "program-conditional",
                    std::string("!!GLSL\n#define SHADOW 1\nuniform vec4 _Color;\nvarying vec2 uv;\n"
                                "#ifdef VERTEX\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * "
                                "gl_Vertex; uv = (gl_TextureMatrix[0] * gl_MultiTexCoord0).xy; }\n#endif\n"
                                "#ifdef FRAGMENT\n#if defined(SHADOW) && !defined(NATIVE)\n"
                                "void main() { gl_FragColor = _Color; }\n#else\n"
                                "uniform sampler2DShadow s;\nvoid main() { gl_FragColor = vec4(shadow2D(s, "
                                "vec3(uv, 0.5)).r); }\n#endif\n#endif\n"));
    return ok ? 0 : 1;
}
