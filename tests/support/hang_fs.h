#pragma once

#ifdef _WIN32

#include "fixtures.h"

namespace fixtures {

// The Windows build has no drive that hangs: the tests of one skip there.
class HangFs
{
public:
	explicit HangFs(const fs::path &mountpoint) : mountpoint_(mountpoint) {}
	bool ok() const { return false; }
	std::string why() const { return "no hanging drive for the Windows build under Wine"; }
	fs::path operator/(const std::string &relative) const { return mountpoint_ / relative; }
	void stop() {}

private:
	fs::path mountpoint_;
};

} // namespace fixtures

#else

// A mounted hang-fs (tests/support/hang_fs.cpp): a folder whose listing, and files whose opening, block
// the way a network drive that stopped answering does. ok() is false where FUSE is not available (no
// /dev/fuse, no right to mount, no hang-fs built); why() says which.

#include "fixtures.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace fixtures {

class HangFs
{
public:
	explicit HangFs(const fs::path &mountpoint) : mountpoint_(mountpoint)
	{
#ifndef VESPER_HANG_FS
		why_ = "hang-fs was not built (no libfuse3 here)";
#else
		if (access("/dev/fuse", R_OK | W_OK) != 0) {
			why_ = "no /dev/fuse";
			return;
		}
		fs::create_directories(mountpoint_);
		struct stat before = {};
		stat(mountpoint_.c_str(), &before);
		pid_ = fork();
		if (pid_ == 0) {
			execl(VESPER_HANG_FS, VESPER_HANG_FS, mountpoint_.c_str(), static_cast<char *>(nullptr));
			_exit(127);
		}
		for (int i = 0; i < 500; i++) {
			struct stat now = {};
			if (stat(mountpoint_.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
				ok_ = true;
				return;
			}
			if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
				pid_ = -1;
				why_ = "hang-fs could not mount (no right to mount FUSE here?)";
				return;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		why_ = "hang-fs did not come up";
#endif
	}
	~HangFs()
	{
		stop();
	}
	HangFs(const HangFs &) = delete;
	HangFs &operator=(const HangFs &) = delete;

	bool ok() const
	{
		return ok_;
	}
	const std::string &why() const
	{
		return why_;
	}
	fs::path operator/(const std::string &relative) const
	{
		return mountpoint_ / relative;
	}

	// Ends every blocked call and unmounts.
	void stop()
	{
		if (pid_ > 0) {
			kill(pid_, SIGTERM);
			for (int i = 0; i < 300 && waitpid(pid_, nullptr, WNOHANG) != pid_; i++)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, WNOHANG);
			pid_ = -1;
		}
		if (ok_)
			umount2(mountpoint_.c_str(), MNT_DETACH); // in case it was killed
		ok_ = false;
	}

private:
	fs::path mountpoint_;
	pid_t pid_ = -1;
	bool ok_ = false;
	std::string why_;
};

} // namespace fixtures

#endif
