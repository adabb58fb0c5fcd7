#pragma once
// Parsing shader text into its parse tree, the one entry into the shader text
// front end:
//
//   ShaderCompileMessages messages;
//   ShaderParseTree* tree = ParseShaderTextToTree(text, length, kGfxRendererOpenGL, &messages);
//   if (tree && !messages.HasErrors()) ... build the runtime shader ...
//   delete tree (ZARVO_DELETE with kMemShader)
//
// A tree comes back whenever the grammar accepted the text, even when the
// text's "#error" lines, bad channel bindings or program blocks added errors;
// a syntax error or nesting deeper than the parser's stack gives none, with
// "Parse error: syntax error" or "Parse error: memory exhausted" at the line
// reached. Sub-programs for other renderers are dropped while parsing.
//
// Parses share process-wide state (scanner, scope stack, string pool): one at
// a time, on one thread.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstddef>

class ShaderCompileMessages;
struct ShaderParseTree;

// renderer is a GfxDeviceRenderer number; it decides which sub-programs stay.
ShaderParseTree* ParseShaderTextToTree(const char* text, size_t length, int renderer, ShaderCompileMessages* messages);

// The name of the shader parsed last (kept for the messages of later steps).
const EngineString& GetCurrentShaderName();
// Puts back the name of the shader being built after another one was parsed on the way.
void SetCurrentShaderName(const EngineString& name);
