// Seeds: maps lines of a running process, a udev disk record and versioned file names.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

// Writes raw text with no selector byte, since the fuzzer gives the same bytes to every parser; a
// failed write still lets the later seeds run, then makes the exit code 1.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    // The last mapping stops after the inode, giving a line with no path.
    bool ok = WriteSeed(folder, "maps",
                        std::string("55d0c0000000-55d0c0021000 r--p 00000000 fe:01 1311 /usr/bin/game\n"
                                    "55d0c0021000-55d0c0080000 r-xp 00021000 fe:01 1311 /usr/bin/game\n"
                                    "7f12a0000000-7f12a0021000 r-xp 00000000 fe:01 42 /usr/lib/libz.so.1.2.13\n"
                                    "7ffd1000-7ffd2000 rw-p 00000000 00:00 0 [stack]\n"
                                    "7ffd3000-7ffd4000 rw-p 00000000 00:00 0\n"));
    // ID_SERIAL comes first because it is a prefix of ID_SERIAL_SHORT, the key the fuzzer looks
    // up.
    ok &= WriteSeed(folder, "udev",
                    std::string("S:disk/by-id/ata-Maker_1234\nL:0\nE:ID_SERIAL=Maker_1234\nE:ID_SERIAL_SHORT=1234\n"));
    ok &= WriteSeed(folder, "version", std::string("/usr/lib/x86_64-linux-gnu/libz.so.1.2.13"));
    // Six numbers against the reader's four uint16_t slots, the last above 65535.
    ok &= WriteSeed(folder, "long-version", std::string("libx.so.1.2.3.4.5.99999"));
    return ok ? 0 : 1;
}
