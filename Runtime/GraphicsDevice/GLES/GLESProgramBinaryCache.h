#pragma once
// Linked OpenGL ES programs saved as driver binaries in the game's temporary
// cache folder ("<temporary cache>/ZarvoShaderCache/"), one file per program
// variant, and loaded instead of compiled the next time the same texts are
// built. A file is the binary format word (4 bytes, little-endian) followed by
// the driver's binary; it is named by a 32-hex-digit digest of the two texts,
// so two variants never share one. A missing, short or refused file means the
// program is compiled (and saved anew); write failures are silent.
//
//   if (EnableProgramBinaryCache()) GetGLESCaps().hasProgramBinary = true;  // capability detection
//   if (!LoadCachedProgram(...)) ... compile and link ..., SaveProgramBinary(program, name);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Switches the cache on for the current context: not on "Immersion" or
// "GC1000" renderers, not without both binary entry points or without a
// binary format, and not without a temporary cache folder. Creates the folder.
bool EnableProgramBinaryCache();
// hasProgramBinary of a device's capability detection: on OpenGL ES 2.0 the
// driver must also list "GL_OES_get_program_binary".
bool DetectGLESProgramBinaryCache(bool gles30);
// The folder ending in "/", empty while the cache was never enabled.
const std::string& GetShaderCacheFolder();

// The cache file's name for a program variant's two texts; empty when no
// digest can be made (OpenSSL's libcrypto missing).
std::string GetProgramBinaryFileName(const std::string& vertexText, const std::string& fragmentText);

// A cache file's parts; false for a file shorter than its format word.
bool ParseProgramBinaryFile(const uint8_t* bytes, size_t size, uint32_t& format, const uint8_t*& binary,
                            size_t& binarySize);

// Loads the file into the program, binding its attribute locations first
// (bindAttributes false: the file is not used); true when the driver took the
// binary and the program linked.
bool LoadCachedProgram(unsigned program, const std::string& fileName, const std::function<bool()>& bindAttributes);
// Saves the linked program's binary under the name.
void SaveProgramBinary(unsigned program, const std::string& fileName);
