#pragma once
// A string joined from pieces, for names in test data:
//
//   Concat("@", clip, "Clip")              // "@" + clip + "Clip"
//   Concat("t", std::to_string(i))
//
// It appends into one string rather than using operator+ on a literal and a
// string: inlined at -O3, g++ 12 warns of an overlapping copy inside that
// operator+ (-Wrestrict) where none can happen, and the build keeps free of
// warnings.

#include <string>
#include <string_view>

template <class... Parts>
std::string Concat(const Parts&... parts)
{
    std::string joined;
    (joined.append(std::string_view(parts)), ...);
    return joined;
}
