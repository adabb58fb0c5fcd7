#pragma once
// Token texts of a shader-text parse live in one stack pool ("ALLOC_TEMP_STRINGS",
// 32 KB blocks) instead of the general heap: they are many, tiny and gone
// within a few tokens. The parse creates the pool, the parser releases each
// text once it has copied what it keeps, and the pool goes with the parse.
// Like the rest of the parse state it is process-wide: one parse at a time.

#include <cstddef>

void CreateTemporaryStringPool();
// Texts still allocated (only after an early stop) must be freed before this.
void DestroyTemporaryStringPool();

// A zero-terminated copy of text[0..length) (the pool is made when missing).
char* AllocateTemporaryString(const char* text, size_t length);
void FreeTemporaryString(char* text);
// Texts allocated and not yet freed since the pool was last created; a parse
// that ends with texts outstanding has lost track of some.
int GetLiveTemporaryStringCount();
