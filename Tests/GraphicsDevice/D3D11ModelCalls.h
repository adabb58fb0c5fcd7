#pragma once
// Reading the Direct3D 11 model's record of calls in device tests.
//
//   const size_t start = D3D11ModelCalls().size();
//   ... draw ...
//   EXPECT_EQ(CountModelCalls(D3D11ModelCallsSince(start), "DrawIndexed("), 1);

#include "Platform/Direct3D11/D3D11Model.h"

#include <algorithm>
#include <string>
#include <vector>

// The calls recorded from index start on.
inline std::vector<std::string> D3D11ModelCallsSince(size_t start)
{
    const std::vector<std::string> calls = D3D11ModelCalls();
    return std::vector<std::string>(calls.begin() + std::min(start, calls.size()), calls.end());
}

// How many calls hold part.
inline int CountModelCalls(const std::vector<std::string>& calls, const std::string& part)
{
    int count = 0;
    for (const std::string& call : calls)
        count += call.find(part) != std::string::npos ? 1 : 0;
    return count;
}
