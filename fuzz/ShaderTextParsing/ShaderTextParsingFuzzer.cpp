// Shader text as shader assets and bundles carry it, through the scanner and
// the whole parse; whatever tree comes back is walked and freed.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"
#include "Runtime/Shaders/ShaderText/ShaderTextParser.h"
#include "Runtime/Shaders/ShaderText/TemporaryStringPool.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    ShaderCompileMessages messages;
    ShaderParseTree* tree =
        ParseShaderTextToTree(reinterpret_cast<const char*>(data), size, kGfxRendererOpenGL, &messages);
    // Every token text goes back to the pool on every path.
    if (GetLiveTemporaryStringCount() != 0)
        __builtin_trap();
    if (!tree)
    {
        // A refused text always says why.
        if (!messages.HasErrors())
            __builtin_trap();
        return 0;
    }
    size_t count = tree->properties.size();
    for (const ParserSubShader* subShader : tree->subShaders)
    {
        for (const ParserPass* pass : subShader->passes)
        {
            if (pass->kind != ParserPass::kNormal)
                continue;
            const ParserNormalPass* normal = static_cast<const ParserNormalPass*>(pass);
            count += normal->textureStages.size();
            for (const ParserProgram* program : normal->programs)
                if (program)
                    for (const ParserSubProgram* subProgram : program->subPrograms)
                        count += subProgram->text.size() + subProgram->vectorParams.size();
        }
    }
    volatile size_t sink = count;
    (void)sink;
    ZARVO_DELETE(tree, kMemShader);
    return 0;
}
