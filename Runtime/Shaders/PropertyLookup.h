#pragma once
// Reading a property for a pass, a fixed-function value or a program
// parameter, with one order of fallbacks: the device's built-in value for
// built-in names, the given sheet, the global sheet, then a default. Each
// lookup can report where its answer came from:
//
//   PropertySource source;
//   float cutoff = LookupFloat(&materialSheet, cutoffName, &source);   // 4: nobody set it
//
// The sheet may be null (only the global sheet and the defaults answer).
// Main thread only: the threaded device receives values already looked up.

#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

class PropertySheet;
class TexEnv;

enum PropertySource
{
    kPropertySourceSheet = 0,
    kPropertySourceGlobal = 1,
    kPropertySourceBuiltin = 2,
    kPropertySourceUninitialized = 3,
    kPropertySourceDefault = 4,
};

// 0 when absent. A built-in name reads the first component of its device vector.
float LookupFloat(const PropertySheet* sheet, FastPropertyName name, PropertySource* source = nullptr);
// (0, 0, 0, 0) when absent.
const Vector4f& LookupVector(const PropertySheet* sheet, FastPropertyName name, PropertySource* source = nullptr);
// At most count floats; the identity matrix when no sheet holds count of
// them (a request above 16 takes any count a sheet has). outCount gets how
// many floats the answer holds.
const float* LookupValueArray(const PropertySheet* sheet, FastPropertyName name, int count, int* outCount,
                              PropertySource* source = nullptr);
// A binding with a texture of dimension (5: any); the declared default
// texture of an unassigned property, else the default binding of dimension.
TexEnv* LookupTexEnv(const PropertySheet* sheet, FastPropertyName name, int dimension,
                     PropertySource* source = nullptr);
// The binding's dimension and texture-coordinate generation; -1, -1 without one.
void LookupTexEnvProperties(const PropertySheet* sheet, FastPropertyName name, int* outDimension, int* outTexGen);
// 0 when absent; there are no built-in buffers.
ComputeBufferID LookupBuffer(const PropertySheet* sheet, FastPropertyName name, PropertySource* source = nullptr);
