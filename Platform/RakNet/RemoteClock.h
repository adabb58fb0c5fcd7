#pragma once
// How a connected system's transport clock stands to ours. Every process's
// clock starts with the process, so the same moment reads differently on
// each side of a connection. The transport measures the difference at the
// handshake and on every round-trip ping, keeps it per connection, and hands
// each packet out with the clock of the connection it came through: a time
// read from anywhere in the packet, not only behind its first byte, can then
// be moved into this peer's clock, as a relay must do with the times of the
// messages it passes on.
//
//   RakNetTime local = 0;
//   if (packet->senderClock.ToLocal(remote, RakNet::GetTime(), &local) != RakNet::RemoteClock::kConverted)
//       refuse the message;
//
// The arithmetic is modulo 2^64, so a clock that wrapped converts as well as
// any other. A time that lands further than kTolerance after now, or before
// this clock began by more than that, cannot have been stamped by a system
// connected to this one: it is out of range.

#include <cstddef>
#include <cstdint>

typedef uint64_t RakNetTime;

namespace RakNet
{
class RemoteClock
{
public:
    enum Conversion
    {
        kConverted,
        kNotMeasured,  // no round trip with the system was measured yet
        kOutOfRange,
        kCutShort,  // a message's time with no identifier behind it
    };

    // How far a converted time may lie outside this clock's span: the
    // connection time-out, which bounds every round trip, and so the error
    // of a measured offset.
    static constexpr RakNetTime kTolerance = 10000;
    // A measurement is replaced by a slower round trip only once it is this
    // old: the fastest recent round trip gives the truest offset, and clocks
    // drift apart over minutes.
    static constexpr RakNetTime kMeasurementLifetime = 16000;

    // A round trip: our clock read `sent` when the request left and
    // `received` when the answer came, which their clock stamped `remote`.
    void Measure(RakNetTime sent, RakNetTime remote, RakNetTime received);

    bool IsMeasured() const { return m_Measured; }
    // Their clock minus ours (modulo 2^64); 0 until measured.
    uint64_t Offset() const { return m_Offset; }

    // Their time `remote` in our clock, given our clock reads `now`. *local
    // is always usable: out of range it is held to 1 .. now, unmeasured it is
    // `remote` unchanged (at least 1: 0 means "no time" to a remote call).
    Conversion ToLocal(RakNetTime remote, RakNetTime now, RakNetTime* local) const;
    // The same for a message that may lead with ID_TIMESTAMP and its 8
    // big-endian bytes, rewritten in place only when converted. A message
    // with no time counts as converted.
    Conversion RewriteMessageTime(unsigned char* message, size_t length, RakNetTime now) const;

    static const char* Describe(Conversion conversion);

private:
    uint64_t m_Offset = 0;
    RakNetTime m_RoundTrip = 0;
    RakNetTime m_MeasuredAt = 0;
    bool m_Measured = false;
};

// The big-endian 64-bit times of the wire.
uint64_t ReadTimestamp(const unsigned char* bytes);
void WriteTimestamp(unsigned char* bytes, uint64_t time);
} // namespace RakNet
