#pragma once
// Type conversions of the type-tree-checked reader: a field stored as
// "SInt16" and now read as "SInt64" goes through the conversion registered for
// ("SInt16", "SInt64"). A conversion reads the stored value at the reader's
// current field and writes the expected type into the destination.
//
// The table is empty until the object store registers the standard
// conversions (RegisterStandardTypeConversions, 75 of them between the scalar
// types) and is emptied again when the store goes away.

class SafeBinaryRead;

// Reads the stored value through the reader, converts it and writes *destination; true.
typedef bool ConversionFunction(void* destination, SafeBinaryRead& reader);

// A second registration of one pair replaces the first.
void RegisterTypeConversion(const char* storedType, const char* expectedType, ConversionFunction* function);
// The conversion of the pair, or null.
ConversionFunction* FindTypeConversion(const char* storedType, const char* expectedType);
void ClearTypeConversions();
int GetTypeConversionCount();

// The standard conversions between "float", "double", "int", "unsigned int",
// "UInt64", "SInt64", "UInt16", "SInt16", "UInt8", "SInt8" and "bool".
// Integers truncate to the destination width, widening keeps the sign of
// signed sources and zero-extends unsigned ones, and a conversion to "bool"
// yields 1 for any non-zero value.
void RegisterStandardTypeConversions();
