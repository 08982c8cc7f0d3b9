#pragma once

#include <cstdint>
#include <istream>

// Linux lists every IPv4 TCP socket in /proc/net/tcp with the user that owns it. Finds the socket whose
// own end is localAddress:localPort and whose other end is remoteAddress:remotePort (addresses in network
// byte order, ports in host order). Used where the kernel cannot be asked directly, and under Wine.
bool socketOwnerFromProcTable(std::istream &table, uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress,
			      uint16_t remotePort, unsigned long &uid);
