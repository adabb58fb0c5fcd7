// Seeds: a pad with a stick, a hat and buttons; a zero-range axis; a report of
// the wrong length; an unplug in the middle of a frame.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Builds three joystick inputs byte by byte in the layout the fuzz target reads, and writes them
// to the folder given as argument. Each input starts with the pad's description, from Pad or
// spelled out, and continues with tagged records. The order of calls is the order in the file, as
// nothing marks where the description ends except its own counts.
struct Writer
{
    std::vector<uint8_t> bytes;
    void Byte(int value) { bytes.push_back(static_cast<uint8_t>(value)); }
    template <class T>
    void Value(T value)
    {
        // Copies the value in the machine's own byte order, as the target's reader copies it back
        // out.
        const size_t at = bytes.size();
        bytes.resize(at + sizeof(T));
        std::memcpy(bytes.data() + at, &value, sizeof(T));
    }
    void Axis(int code, int32_t minimum, int32_t maximum)
    {
        Byte(code);
        Value(minimum);
        Value(maximum);
    }
    void Event(int type, uint16_t code, int32_t value)
    {
        Byte(0);
        Byte(type);
        Value(code);
        Value(value);
    }
    void Report(size_t length)
    {
        Byte(1);
        // The length has to fit one byte: 256 would be stored as 0, and its filler would then be
        // read as records.
        Byte(static_cast<int>(length));
        for (size_t i = 0; i < length; ++i)
            Byte(0xA5);
    }
    void EndFrame() { Byte(2); }
    void Replug() { Byte(3); }
};

// EV_KEY 1, EV_ABS 3, EV_SYN 0; ABS_X 0, ABS_Y 1, ABS_Z 2, ABS_RZ 5, ABS_HAT0X 0x10, ABS_HAT0Y 0x11.
Writer Pad()
{
    Writer w;
    w.Byte(12);
    // Must equal the number of Axis calls below, or the target would take record bytes for axes or
    // axis bytes for records.
    w.Byte(6);
    w.Axis(0, 0, 255);
    w.Axis(1, -32768, 32767);
    w.Axis(2, 0, 1023);
    w.Axis(5, 0, 1023);
    w.Axis(0x10, -1, 1);
    w.Axis(0x11, -1, 1);
    return w;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    Writer moves = Pad();
    moves.Event(3, 0, 128);
    moves.Event(3, 0x10, 1);
    moves.Event(3, 0x11, -1);
    moves.Event(1, 0x120, 1);
    moves.Event(0, 0, 0);
    moves.EndFrame();
    moves.Event(3, 2, 512);
    moves.Event(0, 0, 0);
    moves.EndFrame();

    Writer flat;
    flat.Byte(2);
    flat.Byte(1);
    flat.Axis(0, 0, 0);
    flat.Event(3, 0, 7);
    flat.Event(0, 0, 0);
    flat.EndFrame();

    Writer wrong = Pad();
    wrong.Report(3);
    wrong.Report(200);
    wrong.EndFrame();
    // The button goes down and the pad is replugged before the type 0 event and the end of the
    // frame.
    wrong.Event(1, 0x121, 1);
    wrong.Replug();
    wrong.Event(0, 0, 0);
    wrong.EndFrame();

    bool ok = WriteSeed(folder, "moves", moves.bytes);
    ok &= WriteSeed(folder, "flat", flat.bytes);
    ok &= WriteSeed(folder, "wrong-lengths-and-replug", wrong.bytes);
    return ok ? 0 : 1;
}
