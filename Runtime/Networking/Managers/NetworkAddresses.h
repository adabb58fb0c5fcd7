#pragma once
// This machine's addresses and name lookup, beside the transport: the IPv4
// addresses of its interfaces (IP Helper's table), whether it has a public
// one, the address it sends from, and a host name's first IPv4 address
// (the DNS client).

#include "Runtime/CoreServices/Strings/EngineString.h"

constexpr int kMaximumLocalAddresses = 10;
constexpr int kLocalAddressLength = 16;

// Up to 10 dotted addresses, "127.0.0.1" left out; the count filled.
int GetIPs(char addresses[kMaximumLocalAddresses][kLocalAddressLength]);
// Whether the last address GetIPs lists lies outside the private, link-local and loopback ranges.
bool HavePublicAddress();
// The local address a UDP socket connected towards the probe address takes
// (no packet is sent), "0.0.0.0" without a route; the probe address is
// NetworkServiceHosts.h's GetLocalIPProbeAddress.
EngineString GetLocalIP();
// The first IPv4 address of the name as dotted text; empty (logged) when the lookup fails.
EngineString DNSLookup(const EngineString& host);
