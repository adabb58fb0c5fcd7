#pragma once
// Internal calls of features this player does not have share these bodies;
// each returns its constant for any arguments, a null self included.

#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <cstdint>

void ReturnVoidStub();
ScriptingBool ReturnFalseStub();
ScriptingBool ReturnTrueStub();
// 0 for integer results, null for object and string results.
intptr_t ReturnZeroStub();
float ReturnFloatZeroStub();
float ReturnFloatOneStub();
int32_t ReturnMinusOneStub();
