#pragma once
// The working state one parse of shader text shares between its driver and the
// grammar's actions. Process-wide, like the scanner: one parse at a time.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Shaders/ShaderText/ShaderParseTree.h"

#include <vector>

struct ShaderTextParseContext
{
    // Category, SubShader, Pass, Material, Fog and Stencil blocks push a copy
    // of the top scope; commands write into the top. The bottom belongs to the driver.
    std::vector<ParserState*> stateStack;
    ShaderParseTree* tree = nullptr;
    // The programs of the pass being parsed, by stage slot.
    ParserProgram* programs[ParserNormalPass::kProgramSlotCount] = {};
    // Set while a sub-program for another renderer is being read.
    bool skipSubProgram = false;
    int renderer = 0;
    EngineString currentShaderName;
};

ShaderTextParseContext& GetShaderTextParseContext();

// The grammar's LALR(1) parser: 0 accepted, 1 syntax error, 2 stack exhausted.
int ShaderTextParse();
