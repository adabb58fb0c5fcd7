/*
 * Collects objects and external file names in memory, then lays them out as a complete asset file
 * image and saves it. Adding only stores; Build computes every offset and size afresh and changes
 * nothing in the object, so more can be added and the file built again. Entries come out in the
 * order they were added, with no sorting. The header's numbers are big-endian, while those in the
 * metadata are little-endian.
 */
#pragma once
// Writes small asset files for tests of loading: format 9, little-endian,
// without type trees (objects in the running code's layout, as the engine
// version "4.6.3d1" stores them), objects given as live objects or bytes.
//
//   TestAssetFile file;
//   file.AddObject(1, *texture);                 // the object's streamed bytes under path ID 1
//   file.AddExternal("sharedassets0.assets");    // file ID 1 in references
//   file.Write(folder / "level0");

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

class TestAssetFile
{
public:
    struct StoredObject
    {
        int32_t pathID;
        int classID;
        std::vector<uint8_t> bytes;
        // Becomes the last 16-bit field of the object's entry; the bytes are stored in the file
        // either way.
        bool removed;
    };

    // The object's fields as the streamed writer puts them into a file.
    void AddObject(int32_t pathID, Object& object)
    {
        dynamic_array<UInt8> bytes(kMemTempAlloc);
        WriteObjectToVector(bytes, object, kReadWriteFromSerializedFile);
        // Copied into a vector of its own because the temporary array is freed when this method
        // returns.
        AddBytes(pathID, object.GetClassID(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    void AddBytes(int32_t pathID, int classID, std::vector<uint8_t> bytes, bool removed = false)
    {
        m_Objects.push_back({pathID, classID, std::move(bytes), removed});
    }
    void AddExternal(const std::string& pathName) { m_Externals.push_back(pathName); }

    // Path IDs must have been added in ascending order.
    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> metadata;
        AppendString(metadata, "4.6.3d1");
        Append32(metadata, 5);  // build target
        Append32(metadata, 0);  // no type trees
        Append32(metadata, 0);  // 32-bit path IDs
        Append32(metadata, static_cast<uint32_t>(m_Objects.size()));
        // Four 32-bit numbers and four more bytes.
        const size_t headerSize = 20;
        // Each entry takes 20 bytes: four 32-bit fields and two 16-bit ones. A field added to the
        // loop below must be counted here too.
        const size_t entriesSize = m_Objects.size() * 20;
        // The 32-bit count of externals and the terminator of the empty string that closes the
        // metadata. An external named "sharedassets0.assets" adds 1 + 16 + 4 + 20 + 1 = 42 bytes.
        size_t externalsSize = 4 + 1;
        for (const std::string& external : m_Externals)
            externalsSize += 1 + 16 + 4 + external.size() + 1;
        const size_t metadataSize = metadata.size() + entriesSize + externalsSize;
        // With one object and no externals the metadata is 24 + 20 + 5 = 49 bytes, so it ends at
        // 69 and the data starts at 80.
        const size_t dataOffset = Align(headerSize + metadataSize, 16);

        std::vector<uint8_t> data;
        for (const StoredObject& object : m_Objects)
        {
            // Starts each object on a multiple of 8: after a first object of 5 bytes the second
            // one starts at 8. The padding goes in before the offset is written, and offsets count
            // from the start of the data, not of the file.
            data.resize(Align(data.size(), 8), 0);
            Append32(metadata, static_cast<uint32_t>(object.pathID));
            Append32(metadata, static_cast<uint32_t>(data.size()));
            Append32(metadata, static_cast<uint32_t>(object.bytes.size()));
            Append32(metadata, static_cast<uint32_t>(object.classID));
            Append16(metadata, static_cast<uint16_t>(object.classID));
            Append16(metadata, object.removed ? 1 : 0);
            data.insert(data.end(), object.bytes.begin(), object.bytes.end());
        }
        Append32(metadata, static_cast<uint32_t>(m_Externals.size()));
        for (const std::string& external : m_Externals)
        {
            AppendString(metadata, "");
            metadata.resize(metadata.size() + 16, 0);  // GUID
            Append32(metadata, 0);                     // type
            AppendString(metadata, external);
        }
        AppendString(metadata, "");

        std::vector<uint8_t> file;
        AppendBigEndian32(file, static_cast<uint32_t>(metadata.size()));
        // The size of the whole file, padding included.
        AppendBigEndian32(file, static_cast<uint32_t>(dataOffset + data.size()));
        AppendBigEndian32(file, 9);
        AppendBigEndian32(file, static_cast<uint32_t>(dataOffset));
        file.resize(headerSize, 0);  // little-endian data, reserved bytes
        file.insert(file.end(), metadata.begin(), metadata.end());
        // Zero padding up to the data. If the size worked out above were too small, this resize
        // would cut off the end of the metadata instead.
        file.resize(dataOffset, 0);
        file.insert(file.end(), data.begin(), data.end());
        return file;
    }

    // Replaces an existing file. Returns false when the file could not be opened, since writing to
    // a failed stream does nothing and leaves it failed.
    bool Write(const std::string& path) const
    {
        const std::vector<uint8_t> bytes = Build();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }

private:
    static size_t Align(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }
    static void Append16(std::vector<uint8_t>& out, uint16_t value)
    {
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
    }
    static void Append32(std::vector<uint8_t>& out, uint32_t value)
    {
        // Shifting fixes the byte order whatever the host's is: 0x01020304 becomes 04 03 02 01.
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    }
    static void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value)
    {
        // The shift is signed so that it can drop below zero and end the loop.
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    }
    static void AppendString(std::vector<uint8_t>& out, const std::string& text)
    {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }

    std::vector<StoredObject> m_Objects;
    std::vector<std::string> m_Externals;
};
