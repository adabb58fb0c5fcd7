#pragma once
// What the material code does with a texture binding (TexEnv, the device's
// record): declaring it from a parsed property, binding texture objects with
// the fallback to a global or built-in texture, and preparing the record the
// device binds, with a texture matrix read from a property sheet. They need
// the textures and property sheets, which sit above the device. Main thread only.
//
//   TexEnv* binding = ZARVO_NEW(TexEnv, kMemShader)();
//   DeclareTexEnv(*binding, property);
//   SetTexEnvTexture(*binding, texture->GetTextureID(), texture->GetDimension(), texture, scaleOffset);
//   TexEnvData data;
//   PrepareTexEnvData(*binding, name.index, -1, sheet, &data);

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

class PropertySheet;
struct GfxTexEnvPatch;
class TexEnv;
class Texture;
struct Vector4f;
struct ParserProperty;
struct TexEnvData;

// From a texture property of a parsed shader: its dimension, texture matrix
// property, coordinate generation and default texture name.
void DeclareTexEnv(TexEnv& binding, const ParserProperty& property);

// ID 0 takes the effective ID from the default texture name (a device
// built-in, or the global sheet's binding); with a texture object, its UV
// scale and mip bias are taken and the binding moves to its user list. Logs a
// dimension mismatch and binds anyway.
void SetTexEnvTexture(TexEnv& binding, TextureID id, int dimension, Texture* texture, Vector4f* scaleOffset);

// Null clears the binding; else binds it and writes (texel width, texel
// height, width, height) to texelSize and, when builtinVector is not -1, to
// that built-in vector of the device.
void SetTexEnvFromTexture(TexEnv& binding, Texture* texture, Vector4f* texelSize, int builtinVector);

// Fills the device record: a binding without a texture takes the engine's
// default texture of its declared dimension (kept in the binding);
// matrixOverride (-1 none) or the binding's matrix property reads the sheet.
void PrepareTexEnvData(TexEnv& binding, int nameIndex, int matrixOverride, const PropertySheet* sheet,
                       TexEnvData* out);

// The value of a texture property for a draw with the sheet (out null: not
// needed), looked up with fallback for dimension, and in patch what of it did
// not come from the sheet, which a recording looks up again at each replay
// (the patch's offset is left to the caller). matrixOverride -1: the
// binding's own matrix property.
void PrepareTexEnvValue(const PropertySheet* sheet, int textureName, int dimension, int matrixOverride,
                        TexEnvData* out, GfxTexEnvPatch& patch);
