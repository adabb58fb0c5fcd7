#pragma once
// The status word every operation of the navigation core returns. The top
// bits say how it went (failure, success, still in progress), the low 24 bits
// add details: a load that fails is always NavStatusFailure with one detail
// bit (0x80000001 wrong magic ... 0x80000008 invalid parameter), and a search
// may succeed with NavStatusPartialResult or NavStatusBufferTooSmall added.
//
//   NavStatus status = mesh.AddTile(data, size, 0, 0, &ref);
//   if (NavStatusFailed(status) && NavStatusDetail(status, NavStatusWrongMagic)) ...

#include <cstdint>

typedef std::uint32_t NavStatus;

constexpr NavStatus NavStatusFailure = 0x80000000u;
constexpr NavStatus NavStatusSuccess = 0x40000000u;
constexpr NavStatus NavStatusInProgress = 0x20000000u;

constexpr NavStatus NavStatusDetailMask = 0x00FFFFFFu;
constexpr NavStatus NavStatusWrongMagic = 0x00000001u;
constexpr NavStatus NavStatusWrongVersion = 0x00000002u;
constexpr NavStatus NavStatusOutOfMemory = 0x00000004u;
constexpr NavStatus NavStatusInvalidParam = 0x00000008u;
constexpr NavStatus NavStatusBufferTooSmall = 0x00000010u;
constexpr NavStatus NavStatusOutOfNodes = 0x00000020u;
constexpr NavStatus NavStatusPartialResult = 0x00000040u;

inline bool NavStatusFailed(NavStatus status)
{
    return (status & NavStatusFailure) != 0;
}

inline bool NavStatusSucceeded(NavStatus status)
{
    return (status & NavStatusSuccess) != 0;
}

inline bool NavStatusIsInProgress(NavStatus status)
{
    return (status & NavStatusInProgress) != 0;
}

inline bool NavStatusDetail(NavStatus status, NavStatus detail)
{
    return (status & detail) != 0;
}
