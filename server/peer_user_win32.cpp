#ifdef _WIN32

#include "peer_user.h"
#include "proc_net_tcp.h"

#include "library/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The process that owns the client's end of the connection (its local address is the client's, its
// remote one ours), from the system's TCP table; 0 when the table does not say.
bool owningProcess(const sockaddr_in &client, const sockaddr_in &server, DWORD &pid)
{
	ULONG size = 0;
	std::vector<char> buffer;
	DWORD result = ERROR_INSUFFICIENT_BUFFER;
	for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; attempt++) {
		buffer.resize(size ? size : 16384);
		size = static_cast<ULONG>(buffer.size());
		result = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
	}
	if (result != NO_ERROR)
		return false;
	const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.data());
	for (DWORD i = 0; i < table->dwNumEntries; i++) {
		const MIB_TCPROW_OWNER_PID &row = table->table[i];
		if (row.dwLocalAddr == client.sin_addr.s_addr &&
		    static_cast<u_short>(row.dwLocalPort) == client.sin_port &&
		    row.dwRemoteAddr == server.sin_addr.s_addr &&
		    static_cast<u_short>(row.dwRemotePort) == server.sin_port) {
			pid = row.dwOwningPid;
			return true;
		}
	}
	return false;
}

struct HandleCloser
{
	void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The user (SID) a process runs as, copied into `sid`.
bool userOf(HANDLE process, std::vector<char> &sid)
{
	HANDLE rawToken = nullptr;
	if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken))
		return false;
	Handle token(rawToken);
	DWORD size = 0;
	GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
	std::vector<char> info(size);
	if (size == 0 || !GetTokenInformation(token.get(), TokenUser, info.data(), size, &size))
		return false;
	const PSID user = reinterpret_cast<TOKEN_USER *>(info.data())->User.Sid;
	sid.resize(GetLengthSid(user));
	return CopySid(static_cast<DWORD>(sid.size()), sid.data(), user) != 0;
}

bool sameUserAsUs(DWORD pid)
{
	Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
	if (!process)
		return false; // a process we may not even ask is not ours
	std::vector<char> theirs, ours;
	return userOf(process.get(), theirs) && userOf(GetCurrentProcess(), ours) &&
	       EqualSid(theirs.data(), ours.data());
}

// Wine keeps no owner in its TCP table; there the system underneath is Linux, and its own table (seen
// through Wine's Z: drive) names the Unix user of every socket.
bool sameUnixUserUnderWine(const sockaddr_in &client, const sockaddr_in &server)
{
	std::ifstream table("Z:\\proc\\net\\tcp");
	unsigned long owner = 0;
	if (!table || !socketOwnerFromProcTable(table, client.sin_addr.s_addr, ntohs(client.sin_port),
						server.sin_addr.s_addr, ntohs(server.sin_port), owner))
		return false;
	std::ifstream status("Z:\\proc\\self\\status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind("Uid:", 0) == 0) {
			unsigned long real = 0, effective = 0;
			std::istringstream(line.substr(4)) >> real >> effective;
			return owner == effective;
		}
	}
	return false;
}

} // namespace

bool peerIsOwnUser(PeerSocket connection)
{
	sockaddr_in client = {}, server = {};
	int length = sizeof client;
	if (getpeername(connection, reinterpret_cast<sockaddr *>(&client), &length) != 0 ||
	    client.sin_family != AF_INET)
		return false;
	length = sizeof server;
	if (getsockname(connection, reinterpret_cast<sockaddr *>(&server), &length) != 0)
		return false;
	// Wine's table has no owners, and building it costs more than reading Linux's own.
	if (underWine())
		return sameUnixUserUnderWine(client, server);
	DWORD pid = 0;
	if (!owningProcess(client, server, pid))
		return false;
	if (pid == GetCurrentProcessId())
		return true;
	return pid != 0 && sameUserAsUs(pid);
}

#endif
