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
	struct Watched
	{
		std::string path;
		bool tree; // part of a tree: folders made below it are watched too
	};
	std::unordered_map<int, Watched> folders; // by watch descriptor
	std::unordered_set<std::string> roots;    // the set's own trees and folders

	// Watches exactly these folders (the first `inTrees` of them in trees); false (and nothing watched)
	// when the system's limit is reached.
	bool set(const WatchSet &watchSet, const std::vector<std::string> &wanted, size_t inTrees, std::string &why)
	{
		roots.clear();
		roots.insert(watchSet.trees.begin(), watchSet.trees.end());
		roots.insert(watchSet.folders.begin(), watchSet.folders.end());
		std::unordered_set<int> kept;
		for (size_t i = 0; i < wanted.size(); i++) {
			const int wd = add(wanted[i], i < inTrees, kept.size());
			if (wd >= 0) {
				kept.insert(wd);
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
	// A folder made (or moved in) below a watched tree: its own tree joins the watch, and nothing else is
	// walked again. False when the system's limit is reached.
	bool grow(const std::vector<std::string> &made, const bool &stop, std::mutex &mutex)
	{
		WatchSet below;
		below.trees = made;
		for (const std::string &folder : folder_watch::foldersOf(below, stop, mutex))
			if (add(folder, true, folders.size()) < 0 && (errno == ENOSPC || errno == ENOMEM))
				return false;
		return true;
	}
	// A folder moved away: the watches of its tree would follow it out of the library.
	void prune(const std::string &gone)
	{
		for (auto it = folders.begin(); it != folders.end();) {
			const std::string &path = it->second.path;
			if (path.compare(0, gone.size(), gone) == 0 &&
			    (path.size() == gone.size() || path[gone.size()] == '/')) {
				inotify_rm_watch(fd, it->first);
				it = folders.erase(it);
			} else {
				++it;
			}
		}
	}
	void clear()
	{
		for (const auto &[wd, folder] : folders)
			inotify_rm_watch(fd, wd);
		folders.clear();
	}

private:
	int add(const std::string &folder, bool tree, size_t count)
	{
		const int wd = count < folder_watch::watchLimit() ? inotify_add_watch(fd, folder.c_str(), kEvents)
								  : (errno = ENOSPC, -1);
		if (wd >= 0)
			folders[wd] = {folder, tree};
		return wd;
	}
};

// Reads what inotify has; true when anything in it can change the library. `rewalk` is set when the
// watches must be set up again from the whole set (a root went, events were lost); folders made below a
// tree are put in `made`.
bool readEvents(Watches &watches, bool &rewalk, std::vector<std::string> &made)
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
			const auto watched = watches.folders.find(event->wd);
			if (event->mask & IN_Q_OVERFLOW) {
				relevant = rewalk = true;
			} else if (event->mask & IN_IGNORED) {
				watches.folders.erase(event->wd);
			} else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
				// A folder below a root goes with an event in its parent too; a root itself needs a new
				// walk.
				if (watched != watches.folders.end() && watches.roots.count(watched->second.path))
					relevant = rewalk = true;
			} else if (event->mask & IN_ISDIR) {
				if (!(event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
					continue;
				relevant = true;
				if (watched == watches.folders.end() || event->len == 0) {
					rewalk = true;
					continue;
				}
				const std::string child = watched->second.path + "/" + event->name;
				if (event->mask & IN_MOVED_FROM)
					watches.prune(child);
				if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && watched->second.tree)
					made.push_back(child);
			} else if (event->len > 0 && folder_watch::relevantName(event->name)) {
				relevant = true;
			}
		}
	}
}

} // namespace

void FolderWatch::Shared::run(std::shared_ptr<Shared> shared)
{
	nameThisThread("vmv-watch");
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
		std::vector<std::string> made;
		if (watches.fd >= 0 && (fds[1].revents & POLLIN) && readEvents(watches, rewalk, made))
			pacer.change();
		if (!rewalk && !made.empty() && !watches.grow(made, s.stop, s.mutex))
			rewalk = true; // the limit reached: the whole set again, which falls back to polling

		if (rewalk) {
			rewalk = false;
			size_t inTrees = 0;
			const std::vector<std::string> folders =
				folder_watch::foldersOf(set, s.stop, s.mutex, &inTrees);
			std::string why;
			const bool watching = watches.fd >= 0 ? watches.set(set, folders, inTrees, why)
							      : (why = "no inotify instance left", false);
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
