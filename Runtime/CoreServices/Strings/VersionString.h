#pragma once
// Engine version texts ("4.6.3d1") packed into 32-bit numbers that compare in
// release order with plain unsigned comparison. From the top bits down: major
// tens and units digits, minor, patch, the release type in bits 13-15 ("a" 2,
// "b" 3, "f", "r" and "d" 4, "p" 5, either case; any other letter 0), a zero
// bit, and the build number's hundreds, tens and units digits.
//
// "d" (developer) builds pack as final releases: 4.6.3d1 is 0x04638001, the
// number that data built by such versions carries and compares against.

#include <cstdint>

// 0 for an empty text. A text that ends early packs what it has, as a final
// ("r") release with build 0: "4" gives 0x04008000.
uint32_t ParseVersionString(const char* text);
