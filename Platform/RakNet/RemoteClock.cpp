/*
 * Estimates the offset between a remote clock and this one from timed round trips, then uses it to
 * move remote times into local time. Measure has to accept a round trip before ToLocal can
 * convert; RewriteMessageTime applies ToLocal to a message's leading time through the big-endian
 * helpers.
 */
#include "Platform/RakNet/RemoteClock.h"

namespace RakNet
{
void RemoteClock::Measure(RakNetTime sent, RakNetTime remote, RakNetTime received)
{
    const RakNetTime roundTrip = received >= sent ? received - sent : 0;
    // Unsigned subtraction: a received time earlier than the last measurement wraps to a huge age
    // and so counts as stale.
    const bool stale = received - m_MeasuredAt >= kMeasurementLifetime;
    if (m_Measured && roundTrip > m_RoundTrip && !stale)
        return;
    // Their clock read `remote` half way through the round trip.
    m_Offset = remote - (sent + roundTrip / 2);
    // Sent 1000, remote 5050, received 1100 gives offset 4000, so a later remote time of 5200
    // converts to 1200.
    m_RoundTrip = roundTrip;
    m_MeasuredAt = received;
    m_Measured = true;
}

RemoteClock::Conversion RemoteClock::ToLocal(RakNetTime remote, RakNetTime now, RakNetTime* local) const
{
    if (!m_Measured)
    {
        *local = remote > 0 ? remote : 1;
        return kNotMeasured;
    }
    const uint64_t converted = remote - m_Offset;
    const uint64_t ahead = converted - now;
    // A difference below 2^63 means later than now; anything larger is a wrapped negative, meaning
    // earlier.
    if (ahead != 0 && ahead < (uint64_t(1) << 63))
    {
        // Later than now: only the offset's error may put it there.
        if (ahead > kTolerance)
        {
            *local = now > 0 ? now : 1;
            return kOutOfRange;
        }
        *local = converted;
        return kConverted;
    }
    // Now or earlier: at most as long before now as this clock has run, give or take the error.
    const uint64_t before = now - converted;
    if (before > now + kTolerance)
    {
        *local = 1;
        return kOutOfRange;
    }
    *local = before < now ? converted : 1;
    return kConverted;
}

RemoteClock::Conversion RemoteClock::RewriteMessageTime(unsigned char* message, size_t length, RakNetTime now) const
{
    // ID_TIMESTAMP, the time, then the message's own identifier.
    constexpr unsigned char kTimestamp = 27;
    if (message == nullptr || length == 0 || message[0] != kTimestamp)
        return kConverted;
    // One identifier byte, eight time bytes and at least one byte of the message's own.
    if (length < 10)
        return kCutShort;
    RakNetTime local = 0;
    const Conversion conversion = ToLocal(ReadTimestamp(message + 1), now, &local);
    if (conversion == kConverted)
        WriteTimestamp(message + 1, local);
    return conversion;
}

const char* RemoteClock::Describe(Conversion conversion)
{
    switch (conversion)
    {
        case kConverted:
            return "converted";
        case kNotMeasured:
            return "no clock offset of the system it came through is known yet";
        case kOutOfRange:
            return "its timestamp is out of range";
        case kCutShort:
            return "its timestamp is cut short";
    }
    return "unknown conversion";
}

uint64_t ReadTimestamp(const unsigned char* bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

void WriteTimestamp(unsigned char* bytes, uint64_t time)
{
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(time >> (56 - 8 * i));
}
} // namespace RakNet
