/*
 * Runs one complete parse from raw text to an owned tree, with setup and cleanup of the shared
 * parse state around it. The driver fills the context, opens the string pool and the scanner, runs
 * the grammar, closes the two in reverse order and frees what the context still holds. Cleanup is
 * the same for success and failure; the result code then decides whether the tree is returned or
 * deleted. The current shader name outlives the parse.
 */
#include "Runtime/Shaders/ShaderText/ShaderTextParser.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/Shaders/ShaderText/ShaderTextParseContext.h"
#include "Runtime/Shaders/ShaderText/ShaderTextScanner.h"
#include "Runtime/Shaders/ShaderText/TemporaryStringPool.h"

ShaderTextParseContext& GetShaderTextParseContext()
{
    static ShaderTextParseContext s_Context;
    return s_Context;
}

const EngineString& GetCurrentShaderName()
{
    return GetShaderTextParseContext().currentShaderName;
}

void SetCurrentShaderName(const EngineString& name)
{
    GetShaderTextParseContext().currentShaderName = name;
}

ShaderParseTree* ParseShaderTextToTree(const char* text, size_t length, int renderer, ShaderCompileMessages* messages)
{
    // With a length of 0 the test below stops at once, so a null text is never indexed.
    if (!text)
        length = 0;
    // Editors save a UTF-8 byte-order mark in front of some texts.
    if (length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
    {
        text += 3;
        length -= 3;
    }

    ShaderTextParseContext& context = GetShaderTextParseContext();
    context.renderer = renderer;
    ParserState bottom;
    bottom.SetDefaults();
    context.currentShaderName.clear();
    context.currentShaderName.reserve(99);
    context.stateStack.clear();
    // The bottom scope is a local variable: the cleanup loop must stop before it, and the stack
    // must be emptied before returning, or the context would keep a dangling pointer.
    context.stateStack.push_back(&bottom);
    context.tree = ZARVO_NEW(ShaderParseTree, kMemShader)();
    for (ParserProgram*& program : context.programs)
        program = nullptr;
    context.skipSubProgram = false;

    CreateTemporaryStringPool();
    SetupShaderTextScanner(text, length, messages);
    const int result = ShaderTextParse();
    ReleaseShaderTextScanner();
    DestroyTemporaryStringPool();

    ShaderParseTree* tree = context.tree;
    context.tree = nullptr;
    // Programs of blocks outside a pass, or of a pass the parse stopped in.
    for (ParserProgram*& program : context.programs)
    {
        ZARVO_DELETE(program, kMemShader);
        program = nullptr;
    }
    context.skipSubProgram = false;
    // Scopes still open when the parse stopped early.
    while (context.stateStack.size() > 1)
    {
        ZARVO_DELETE(context.stateStack.back(), kMemShader);
        context.stateStack.pop_back();
    }
    context.stateStack.clear();
    context.stateStack.shrink_to_fit();

    if (result != 0)
    {
        ZARVO_DELETE(tree, kMemShader);
        return nullptr;
    }
    return tree;
}
