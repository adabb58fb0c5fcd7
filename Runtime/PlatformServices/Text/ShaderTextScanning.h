#pragma once
// Small scanners the OpenGL device uses on shader source and uniform names.

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

#include <cstddef>

// endsWithIndex: the name is longer than 3 characters and ends with "[0]".
// The result: the uniform is an array (arraySize above 1, or that ending).
bool IsArrayUniformName(const char* name, size_t length, int arraySize, bool& endsWithIndex);
// Moves position to the next ';' (or the end), then past it and every CR and
// LF that follows. True while position is still inside the text.
bool SkipToNextLine(size_t& position, const EngineString& text);
// The first position from position on that is neither white space (blank, tab,
// CR, LF, vertical tab, form feed) nor inside a '#' comment (to the end of its line).
size_t SkipWhitespaceAndComments(size_t position, const EngineString& text);
