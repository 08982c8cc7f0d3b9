#ifndef _WIN32

#include "folder_watch.h"

#include "platform.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

void FolderWatch::Shared::openWake()
{
	wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FolderWatch::Shared::~Shared()
{
	closeWake();
}

void FolderWatch::Shared::closeWake()
{
	if (wake >= 0)
		close(wake);
	wake = -1;
}

void FolderWatch::Shared::signal()
{
	const uint64_t one = 1;
	if (wake >= 0 && write(wake, &one, sizeof one) < 0) {
		// full already: the thread is woken anyway
	}
}

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF |
			     IN_MOVE_SELF | IN_ONLYDIR;

struct Watches
{
	int fd = -1;
	std::unordered_map<int, std::string> folders; // by watch descriptor

	// Watches exactly these folders; false (and nothing watched) when the system's limit is reached.
	bool set(const std::vector<std::string> &wanted, std::string &why)
	{
		std::unordered_set<int> kept;
		for (const std::string &folder : wanted) {
			const int wd = kept.size() < folder_watch::watchLimit()
					       ? inotify_add_watch(fd, folder.c_str(), kEvents)
					       : (errno = ENOSPC, -1);
			if (wd >= 0) {
				kept.insert(wd);
				folders[wd] = folder;
			} else if (errno == ENOSPC || errno == ENOMEM) {
				why = "the system's limit of watched folders";
				clear();
				return false;
			}
			// a folder gone or refused meanwhile: nothing to follow there
		}
		for (auto it = folders.begin(); it != folders.end();) {
			if (!kept.count(it->first)) {
				inotify_rm_watch(fd, it->first);
				it = folders.erase(it);
			} else {
				++it;
			}
		}
		return true;
	}
	void clear()
	{
		for (const auto &[wd, folder] : folders)
			inotify_rm_watch(fd, wd);
		folders.clear();
	}
};

// Reads what inotify has; true when anything in it can change the library. `rewalk` is set when folders
// came or went (their watches must follow).
bool readEvents(Watches &watches, bool &rewalk)
{
	alignas(struct inotify_event) char buffer[16384];
	bool relevant = false;
	for (;;) {
		const ssize_t got = read(watches.fd, buffer, sizeof buffer);
		if (got <= 0)
			return relevant;
		for (ssize_t at = 0; at < got;) {
			const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
			at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
			if (event->mask & IN_Q_OVERFLOW) {
				relevant = rewalk = true;
			} else if (event->mask & IN_IGNORED) {
				watches.folders.erase(event->wd);
			} else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
				relevant = rewalk = true;
			} else if (event->mask & IN_ISDIR) {
				if (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
					relevant = rewalk = true;
			} else if (event->len > 0 && folder_watch::relevantName(event->name)) {
				relevant = true;
			}
		}
	}
}

} // namespace

void FolderWatch::Shared::run(std::shared_ptr<Shared> shared)
{
	Shared &s = *shared;
	lowerThreadPriority();
	Watches watches;
	watches.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	WatchSet set;
	folder_watch::Pacer pacer;
	bool rewalk = false;

	for (;;) {
		const int timeout = static_cast<int>(std::min<int64_t>(pacer.waitMs(), INT_MAX));
		struct pollfd fds[2] = {{s.wake, POLLIN, 0}, {watches.fd, POLLIN, 0}};
		const int ready = poll(fds, watches.fd >= 0 ? 2 : 1, timeout);
		if (ready < 0 && errno != EINTR)
			break;

		if (fds[0].revents & POLLIN) {
			uint64_t count;
			if (read(s.wake, &count, sizeof count) < 0) {
				// drained already
			}
		}
		bool fresh;
		if (!s.nextSet(set, fresh))
			break;
		rewalk = rewalk || fresh;
		if (watches.fd >= 0 && (fds[1].revents & POLLIN) && readEvents(watches, rewalk))
			pacer.change();

		if (rewalk) {
			rewalk = false;
			const std::vector<std::string> folders = folder_watch::foldersOf(set, s.stop, s.mutex);
			std::string why;
			const bool watching =
				watches.fd >= 0 ? watches.set(folders, why) : (why = "no inotify instance left", false);
			const bool fallback = !watching && !set.empty();
			if (fallback)
				folder_watch::warnFallback(s, why);
			pacer.setFallback(fallback);
			s.setApplied();
		}
		pacer.sayWhenDue(s);
	}

	watches.clear();
	if (watches.fd >= 0)
		close(watches.fd);
	std::lock_guard<std::mutex> lock(s.mutex);
	s.threadDone = true;
	s.done.notify_all();
}

#endif
