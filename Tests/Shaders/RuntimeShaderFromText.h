#pragma once
// Runtime shaders for the tests, made from shader text written in the test:
// parsed for the null renderer (every sub-program stays), then each
// sub-shader and normal pass made with the runtime objects' own
// constructors, the pass programs built and attached.

#include "Runtime/Shaders/PassProgram.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"
#include "Runtime/Shaders/ShaderText/ShaderTextParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

inline ShaderPass* MakeRuntimePass(const ParserNormalPass& parsed, ShaderCompileMessages& messages)
{
    ShaderPass* pass = ZARVO_NEW(ShaderPass, kMemShader)(kShaderPassNormal);
    pass->name = parsed.state.name;
    pass->tags = parsed.state.tags;
    pass->state = PassState(parsed.state);
    for (int stage = 0; stage < ShaderPass::kProgramStageCount; ++stage)
    {
        if (!parsed.programs[stage])
            continue;
        PassProgram* program = BuildPassProgram(parsed.programs[stage]->subPrograms, stage, parsed.state.gpuProgramID,
                                                messages, pass->usedProperties);
        pass->programChannels |= pass->AttachProgram(stage, program);
        program->Release();
    }
    return pass;
}

// Null (with a test failure) when the text does not parse.
inline std::unique_ptr<RuntimeShader> MakeRuntimeShader(const char* text)
{
    ShaderCompileMessages messages;
    ShaderParseTree* tree = ParseShaderTextToTree(text, std::strlen(text), kGfxRendererNull, &messages);
    EXPECT_NE(tree, nullptr);
    EXPECT_FALSE(messages.HasErrors());
    if (!tree)
        return nullptr;
    auto shader = std::make_unique<RuntimeShader>();
    shader->name = tree->name;
    for (const ParserSubShader* parsed : tree->subShaders)
    {
        SubShader* subShader = ZARVO_NEW(SubShader, kMemShader)();
        subShader->tags = parsed->tags;
        subShader->lod = parsed->LOD;
        for (const ParserPass* parsedPass : parsed->passes)
            if (parsedPass->kind == ParserPass::kNormal)
                subShader->passes.push_back(
                    MakeRuntimePass(static_cast<const ParserNormalPass&>(*parsedPass), messages));
        shader->subShaders.push_back(subShader);
    }
    ZARVO_DELETE(tree, kMemShader);
    shader->RecalculateSubShaderSelection();
    return shader;
}
