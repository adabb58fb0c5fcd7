#pragma once
// The last part of a path, without copying: the text after the last "/" among
// its first length characters; the whole text when there is none or length is 0.
//
//   GetPathTail("a/b/c", 5)   // "c"
//   GetPathTail("a/b/c", 3)   // "b/c": only "a/b" was searched

#include <cstddef>

const char* GetPathTail(const char* text, size_t length);
