#pragma once
// The shader text scanner: turns a shader asset's source text into the tokens
// of the shader grammar (codes in the generated ShaderTextGrammar.h). The
// text is outside input: the scanner works on its own copy ending in two NUL
// bytes and never reads past it; a NUL or a byte of 128 or more outside a
// string or comment ends the input for the parser.
//
//   SetupShaderTextScanner(text, length, &messages);
//   while (int token = ShaderTextLex()) ... ShaderTextlval ...
//   ReleaseShaderTextScanner();
//
// Token texts (Identifier, String, BracketName) come from the temporary string
// pool and are freed by whoever takes the token. All of this is process-wide
// state: one parse at a time.

#include <cstddef>

class ShaderCompileMessages;

// The line of the token just read; messages of the parse carry it.
extern int ShaderTextLine;

// Copies text[0..length) into a fresh buffer, line 1, initial state. Messages
// of the scanner ("#warning", "#error", errors) go to messages (may be null).
void SetupShaderTextScanner(const char* text, size_t length, ShaderCompileMessages* messages);
void ReleaseShaderTextScanner();

// The next token, 0 at the end of the input; its value is left in ShaderTextlval.
int ShaderTextLex();
// One raw byte from the current position; 0 at the end of the input.
int ShaderTextInput();

// Adds "Parse error: <text>" as an error at the current line.
void ReportParseError(const char* text);
// The collector of the running parse (null when none).
ShaderCompileMessages* GetShaderTextMessages();
