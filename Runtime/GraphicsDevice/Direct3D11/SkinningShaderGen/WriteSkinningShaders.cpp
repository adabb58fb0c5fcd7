// Build step: writes the Direct3D 11 skinning shaders as a source file of
// byte arrays, which the graphics device compiles in.
//
//   D3D11SkinningShaderGen <output.cpp>

#include "Runtime/GraphicsDevice/Direct3D11/D3D11SkinningShaders.h"

// The writer itself, compiled into this program (the library batches its sources).
#include "Runtime/GraphicsDevice/Direct3D11/D3D11SkinningShaderSource.cpp"
#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.cpp"
#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.cpp"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (!out)
    {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Written by D3D11SkinningShaderGen at build time; do not edit.\n"
                      "#include \"Runtime/GraphicsDevice/Direct3D11/D3D11SkinningShaders.h\"\n\nnamespace\n{\n");
    size_t sizes[kSkinningShaderCountD3D11];
    for (int i = 0; i < kSkinningShaderCountD3D11; ++i)
    {
        const std::vector<uint8_t> bytes = WriteSkinningShaderD3D11(i);
        if (bytes.empty())
        {
            std::fprintf(stderr, "skinning shader %d could not be written\n", i);
            std::fclose(out);
            return 1;
        }
        sizes[i] = bytes.size();
        std::fprintf(out, "const uint8_t kShader%d[%zu] = {", i, bytes.size());
        for (size_t b = 0; b < bytes.size(); ++b)
            std::fprintf(out, "%s%s%u", b > 0 ? "," : "", b % 24 == 0 ? "\n    " : " ", unsigned(bytes[b]));
        std::fprintf(out, "};\n");
    }
    std::fprintf(out, "struct Entry\n{\n    const uint8_t* bytes;\n    size_t size;\n};\nconst Entry kShaders[] = {\n");
    for (int i = 0; i < kSkinningShaderCountD3D11; ++i)
        std::fprintf(out, "    {kShader%d, %zu},\n", i, sizes[i]);
    std::fprintf(out, "};\n} // namespace\n\n"
                      "const uint8_t* GetSkinningShaderBytecodeD3D11(int index, size_t* size)\n{\n"
                      "    if (index < 0 || index >= kSkinningShaderCountD3D11)\n    {\n        *size = 0;\n"
                      "        return nullptr;\n    }\n    *size = kShaders[index].size;\n"
                      "    return kShaders[index].bytes;\n}\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
