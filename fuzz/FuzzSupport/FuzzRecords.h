#pragma once
// Inputs made of records: a control byte, a length byte and that many bytes
// (the network targets' form). Seeds write them with AppendRecord.

#include <cstdint>
#include <vector>

// A packet longer than a length byte can say is cut at 255 bytes.
inline void AppendRecord(std::vector<uint8_t>& input, uint8_t control, const std::vector<uint8_t>& packet)
{
    const size_t length = packet.size() > 255 ? 255 : packet.size();
    input.push_back(control);
    input.push_back(static_cast<uint8_t>(length));
    input.insert(input.end(), packet.begin(), packet.begin() + static_cast<long>(length));
}
