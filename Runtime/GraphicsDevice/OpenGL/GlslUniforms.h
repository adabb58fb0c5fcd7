#pragma once
// The elements of an active GLSL uniform array become parameters of their
// own: "B[0]" of twelve vectors is registered as B0 … B11 at twelve
// consecutive locations, so each element can be set by name.
//
//   char name[64] = "B";                       // the base name, room behind it
//   RegisterGlslUniformElements(name, name + 1, 12, location,
//       [&](int at, const char* element) { layout.AddVectorParam(at, ..., element, ...); });

#include <functional>

constexpr int kMaxGlslUniformArraySize = 99;

// nameEnd is the position right after the base name inside name, with room
// for two digits and the terminating zero. A count of 1 or less registers the
// base name once; larger counts are cut at 99 (logged).
void RegisterGlslUniformElements(char* name, char* nameEnd, int count, int location,
                                 const std::function<void(int location, const char* name)>& add);
