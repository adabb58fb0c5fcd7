// Seeds: shader source of the kinds the device scans.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    // Line ends are both CRLF and LF, one name carries an index, and the # comment holds a ';',
    // which ends a word in the target's loop.
    bool ok = WriteSeed(folder, "uniforms",
                        std::string("uniform vec4 _Color;\r\nuniform mat4 _Bones[0];\n# comment; here\n"
                                    "uniform float _Cutoff;\n"));
    ok &= WriteSeed(folder, "program", std::string("  \t#version 120\nvoid main() { gl_FragColor = _Color; }\n"));
    return ok ? 0 : 1;
}
