/*
 * Bodies without parameters or state, so one function can stand behind calls whose signatures and
 * argument counts differ.
 */
#include "Runtime/ScriptBindings/ConstantStubs.h"

void ReturnVoidStub()
{
}

ScriptingBool ReturnFalseStub()
{
    return 0;
}

ScriptingBool ReturnTrueStub()
{
    return 1;
}

intptr_t ReturnZeroStub()
{
    return 0;
}

float ReturnFloatZeroStub()
{
    return 0.0f;
}

float ReturnFloatOneStub()
{
    return 1.0f;
}

int32_t ReturnMinusOneStub()
{
    return -1;
}
