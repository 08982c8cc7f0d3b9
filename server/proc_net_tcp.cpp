#include "proc_net_tcp.h"

#include <cstdio>
#include <sstream>
#include <string>

bool socketOwnerFromProcTable(std::istream &table, uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress,
			      uint16_t remotePort, unsigned long &uid)
{
	// The kernel prints each address as the hexadecimal of its 32-bit value as stored, then the port.
	char local[32], remote[32];
	std::snprintf(local, sizeof local, "%08X:%04X", static_cast<unsigned>(localAddress), localPort);
	std::snprintf(remote, sizeof remote, "%08X:%04X", static_cast<unsigned>(remoteAddress), remotePort);
	std::string line;
	std::getline(table, line); // the heading
	while (std::getline(table, line)) {
		std::istringstream fields(line);
		std::string slot, localField, remoteField, state, queues, timer, retransmits;
		unsigned long owner;
		if (!(fields >> slot >> localField >> remoteField >> state >> queues >> timer >> retransmits >> owner))
			continue;
		if (localField == local && remoteField == remote) {
			uid = owner;
			return true;
		}
	}
	return false;
}
