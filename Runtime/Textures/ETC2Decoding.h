#pragma once
// Software decoders of ETC2 colour blocks (with punch-through alpha) and EAC
// alpha blocks, for devices that cannot sample them. Output pixels are bytes
// red, green, blue, alpha in rows of outputWidth pixels; blocks at the right
// and bottom edges are clipped to outputWidth x outputHeight. The caller
// checks that blocks holds ceil(width/4) x ceil(height/4) blocks.

// 8-byte colour blocks; alpha 255.
void DecodeETC2RGB(void* output, const void* blocks, int width, int height, int outputWidth, int outputHeight);
// 8-byte colour blocks whose transparent texels get colour and alpha 0.
void DecodeETC2RGBA1(void* output, const void* blocks, int width, int height, int outputWidth, int outputHeight);
// 16-byte blocks: an EAC alpha half, then a colour half.
void DecodeETC2RGBA8(void* output, const void* blocks, int width, int height, int outputWidth, int outputHeight);
