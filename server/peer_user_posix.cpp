#ifndef _WIN32

#include "peer_user.h"
#include "proc_net_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#endif

#include <cstring>
#include <sstream>
#include <string>

namespace {

// The two ends of the connection as the client's socket sees them: its own address and ours.
bool endpoints(PeerSocket sock, sockaddr_in &client, sockaddr_in &server)
{
	socklen_t length = sizeof client;
	if (getpeername(sock, reinterpret_cast<sockaddr *>(&client), &length) != 0 || client.sin_family != AF_INET)
		return false;
	length = sizeof server;
	return getsockname(sock, reinterpret_cast<sockaddr *>(&server), &length) == 0 && server.sin_family == AF_INET;
}

#ifdef __linux__
// Asks the kernel (sock_diag) for the owner of the client's socket: the one whose source is the client's
// address and whose destination is ours.
bool ownerFromNetlink(const sockaddr_in &client, const sockaddr_in &server, uid_t &owner)
{
	const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
	if (nl < 0)
		return false;
	struct
	{
		nlmsghdr header;
		inet_diag_req_v2 request;
	} message = {};
	message.header.nlmsg_len = sizeof message;
	message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
	message.header.nlmsg_flags = NLM_F_REQUEST;
	message.request.sdiag_family = AF_INET;
	message.request.sdiag_protocol = IPPROTO_TCP;
	message.request.idiag_states = ~0u;
	message.request.id.idiag_sport = client.sin_port;
	message.request.id.idiag_dport = server.sin_port;
	message.request.id.idiag_src[0] = client.sin_addr.s_addr;
	message.request.id.idiag_dst[0] = server.sin_addr.s_addr;
	message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
	message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
	sockaddr_nl kernel = {};
	kernel.nl_family = AF_NETLINK;
	bool found = false;
	if (sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
	    static_cast<ssize_t>(sizeof message)) {
		alignas(nlmsghdr) char buffer[8192];
		const ssize_t got = recv(nl, buffer, sizeof buffer, 0);
		int left = static_cast<int>(got);
		for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); got > 0 && NLMSG_OK(h, left);
		     h = NLMSG_NEXT(h, left)) {
			if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY)
				break; // an error (no such socket) or the end
			const auto *diag = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
			if (diag->id.idiag_sport == client.sin_port && diag->id.idiag_dport == server.sin_port) {
				owner = diag->idiag_uid;
				found = true;
				break;
			}
		}
	}
	close(nl);
	return found;
}
#endif

// The same from /proc/net/tcp.
bool ownerFromProc(const sockaddr_in &client, const sockaddr_in &server, uid_t &owner)
{
	// Read whole and closed at once (and never inherited by a program the host starts meanwhile).
	const int fd = open("/proc/net/tcp", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	std::string text;
	char buffer[16384];
	ssize_t n;
	while ((n = read(fd, buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<size_t>(n));
	close(fd);
	std::istringstream table(text);
	unsigned long uid = 0;
	if (n < 0 || !socketOwnerFromProcTable(table, client.sin_addr.s_addr, ntohs(client.sin_port),
					       server.sin_addr.s_addr, ntohs(server.sin_port), uid))
		return false;
	owner = static_cast<uid_t>(uid);
	return true;
}

} // namespace

bool peerIsOwnUser(PeerSocket connection)
{
	sockaddr_in client = {}, server = {};
	if (!endpoints(connection, client, server))
		return false;
	uid_t owner = 0;
	bool known = false;
#ifdef __linux__
	known = ownerFromNetlink(client, server, owner);
#endif
	if (!known)
		known = ownerFromProc(client, server, owner);
	return known && owner == geteuid();
}

#endif
