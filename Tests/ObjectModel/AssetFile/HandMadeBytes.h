#pragma once
// Asset-file bytes put together by hand from the format's tables, independent
// of the data builder's writer: the reader is tested against them, and the
// writer's output is compared with them.

#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <cstring>
#include <string>
#include <vector>

struct HandMadeBytes
{
    explicit HandMadeBytes(bool bigEndian = false) : big(bigEndian) {}

    void BigEndian32(UInt32 value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            data.push_back(static_cast<UInt8>(value >> shift));
    }
    template <class T>
    void Word(T value)
    {
        UInt8 bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (size_t i = 0; i < sizeof(T); ++i)
            data.push_back(bytes[big ? sizeof(T) - 1 - i : i]);
    }
    void String(const std::string& text)
    {
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
    }
    void Bytes(std::initializer_list<UInt8> bytes) { data.insert(data.end(), bytes); }
    void Append(const std::vector<UInt8>& bytes) { data.insert(data.end(), bytes.begin(), bytes.end()); }
    size_t Size() const { return data.size(); }

    std::vector<UInt8> data;
    bool big;
};

// A format-9 file: header, the given metadata, zero padding to dataOffset, then the object data.
inline std::vector<UInt8> MakeFormat9File(const std::vector<UInt8>& metadata, const std::vector<UInt8>& objectData,
                                          bool bigEndian, UInt32 padding = 0)
{
    HandMadeBytes file;
    const UInt32 dataOffset = static_cast<UInt32>(20 + metadata.size() + padding);
    file.BigEndian32(static_cast<UInt32>(metadata.size()));
    file.BigEndian32(static_cast<UInt32>(dataOffset + objectData.size()));
    file.BigEndian32(9);
    file.BigEndian32(dataOffset);
    file.Bytes({static_cast<UInt8>(bigEndian ? 1 : 0), 0, 0, 0});
    file.Append(metadata);
    file.data.resize(dataOffset, 0);
    file.Append(objectData);
    return file.data;
}
