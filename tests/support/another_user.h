#pragma once

#ifndef _WIN32

// Runs a piece of a test in a child process that has become another user (nobody), and returns the text
// it produced. Needs root; empty when the switch is refused.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace fixtures {

inline std::string asAnotherUser(const std::function<std::string()> &work)
{
	int pipeFds[2];
	if (pipe(pipeFds) != 0)
		return {};
	const pid_t pid = fork();
	if (pid == 0) {
		close(pipeFds[0]);
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(2);
		std::string out;
		try {
			out = work();
		} catch (const std::exception &e) {
			out = std::string("error: ") + e.what();
		}
		if (write(pipeFds[1], out.data(), out.size()) < 0)
			_exit(3);
		_exit(0);
	}
	close(pipeFds[1]);
	std::string out;
	char buf[512];
	ssize_t n;
	while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
		out.append(buf, static_cast<size_t>(n));
	close(pipeFds[0]);
	waitpid(pid, nullptr, 0);
	return out;
}

} // namespace fixtures

#endif
