// Seeds: the shader texts the scanner and parser tests are written with.

#include "Tests/Shaders/ShaderTextSamples.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = WriteSeed(folder, "everything", MakeSampleShaderText(4 * 1024));
    ok &= WriteSeed(folder, "bare", std::string("Shader \"Bare\" { }"));
    // A UTF-8 byte order mark, CRLF line ends and a #LINE directive. The \xBF escape ends before
    // the S, which is no hex digit.
    ok &= WriteSeed(folder, "marked-crlf",
                    std::string("\xEF\xBB\xBFShader \"M\" {\r\n#LINE 40\r\nSubShader { Pass { Cull Off } }\r\n}\r\n"));
    // Two texture stages in one pass, the first with a second combine after the comma; the target
    // adds a pass's stages to its count.
    ok &= WriteSeed(folder, "stages",
                    std::string("Shader \"S\" { SubShader { Pass { SetTexture [_A] { Combine Texture * Primary Double, "
                                "Texture } SetTexture [_B] { Combine Previous Lerp (Texture) Constant } } } }"));
    return ok ? 0 : 1;
}
