#pragma once
// The hardware serial numbers a stable device identifier is made from, read
// from sysfs, the udev database and the system's machine ID. Every file is
// read under a root ("/" on a running system; a fixture folder in tests) and
// at most kHardwareRecordLimit bytes of it. Nothing here logs or keeps a
// serial: the caller only ever lets a digest of the text leave.
//
//   const std::string text = ReadHardwareIdentityText("/");
//   if (!text.empty()) ... GenerateHash(text) ...

#include <string>
#include <string_view>

constexpr size_t kHardwareRecordLimit = 4096;

// In this order, each source's non-empty values trimmed of spaces and tabs
// (and the line ends the kernel adds), sorted by byte and joined without
// separators: the board serial and the product serial of
// sys/class/dmi/id (where the user may read them), every disk's serial (its
// device's "serial" attribute, as NVMe has; else ID_SERIAL_SHORT in the
// udev database's record run/udev/data/b<major>:<minor>), and, only when
// these gave anything, etc/machine-id. Empty when the machine tells nothing.
std::string ReadHardwareIdentityText(const std::string& root);

// The value of "E:<key>=<value>" in a udev database record; empty when absent.
std::string ParseUdevProperty(std::string_view record, std::string_view key);
