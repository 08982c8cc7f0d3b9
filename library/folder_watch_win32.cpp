#ifdef _WIN32

#include "folder_watch.h"

#include "audio_files.h"
#include "platform.h"

#include <windows.h>

#include <filesystem>

namespace fs = std::filesystem;

FolderWatch::Shared::~Shared()
{
	closeWake();
}

void FolderWatch::Shared::openWake()
{
	wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void FolderWatch::Shared::closeWake()
{
	if (wake)
		CloseHandle(static_cast<HANDLE>(wake));
	wake = nullptr;
}

void FolderWatch::Shared::signal()
{
	if (wake)
		SetEvent(static_cast<HANDLE>(wake));
}

namespace {

// Opens every folder of a tree once, parents before their children (links are not followed). Wine follows
// a tree's folders only once something opens them after the watch began (its server adds a folder to a
// tree's watch when the folder is opened, and new folders as they come); Windows itself needs none of it.
void openEveryFolder(const std::wstring &root)
{
	std::error_code ec;
	fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
	while (!ec && it != end)
		it.increment(ec);
}

// One folder (with its tree, or alone) followed by ReadDirectoryChangesW, overlapped.
struct DirWatch
{
	std::wstring path;
	bool tree = false;
	HANDLE dir = INVALID_HANDLE_VALUE;
	HANDLE event = nullptr;
	OVERLAPPED overlapped{};
	bool pending = false; // a read is under way
	alignas(DWORD) char buffer[16384];

	bool start()
	{
		dir = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
				  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
				  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
		if (dir == INVALID_HANDLE_VALUE)
			return false;
		event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
		if (!event || !arm())
			return false;
		if (tree && underWine())
			openEveryFolder(path);
		return true;
	}
	bool arm()
	{
		ResetEvent(event);
		overlapped = OVERLAPPED{};
		overlapped.hEvent = event;
		// Names only: a folder's own write time changes with every file written in it.
		pending = ReadDirectoryChangesW(dir, buffer, sizeof buffer, tree ? TRUE : FALSE,
						FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME, nullptr,
						&overlapped, nullptr) != 0;
		return pending;
	}
	// Reads what came; true when anything in it can change the library.
	bool collect()
	{
		DWORD bytes = 0;
		pending = false;
		if (!GetOverlappedResult(dir, &overlapped, &bytes, FALSE))
			return true;
		if (bytes == 0)
			return true; // more than the buffer held: take it as a change
		bool relevant = false;
		for (DWORD at = 0;;) {
			const auto *info = reinterpret_cast<const FILE_NOTIFY_INFORMATION *>(buffer + at);
			const std::wstring relative(info->FileName, info->FileNameLength / sizeof(WCHAR));
			const fs::path full = fs::path(path) / relative;
			const std::string name = pathToUtf8(full.filename());
			std::error_code ec;
			// Folders carry no flag here: a name without an extension, or one that is a folder now.
			if (info->Action != FILE_ACTION_MODIFIED &&
			    (folder_watch::relevantName(name) || fileExtension(name).empty() ||
			     fs::is_directory(full, ec)))
				relevant = true;
			if (info->NextEntryOffset == 0)
				break;
			at += info->NextEntryOffset;
		}
		return relevant;
	}
	void close()
	{
		if (dir != INVALID_HANDLE_VALUE) {
			if (pending) {
				CancelIoEx(dir, &overlapped);
				DWORD ignored;
				GetOverlappedResult(dir, &overlapped, &ignored, TRUE);
			}
			CloseHandle(dir);
		}
		if (event)
			CloseHandle(event);
		dir = INVALID_HANDLE_VALUE;
		event = nullptr;
	}
};

} // namespace

void FolderWatch::Shared::run(std::shared_ptr<Shared> shared)
{
	nameThisThread("vmv-watch");
	Shared &s = *shared;
	lowerThreadPriority();
	std::vector<std::unique_ptr<DirWatch>> watches;
	WatchSet set;
	folder_watch::Pacer pacer;
	bool rewatch = false;
	const auto closeAll = [&] {
		for (auto &watch : watches)
			watch->close();
		watches.clear();
	};
	const auto add = [&](const std::string &folder, bool tree) {
		auto watch = std::make_unique<DirWatch>();
		watch->path = utf8ToWide(folder);
		watch->tree = tree;
		if (watch->start())
			watches.push_back(std::move(watch));
		else
			watch->close();
	};

	for (;;) {
		const int64_t wait = pacer.waitMs();
		std::vector<HANDLE> handles{static_cast<HANDLE>(s.wake)};
		for (auto &watch : watches)
			handles.push_back(watch->event);
		const DWORD ready = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
							   wait < 0 ? INFINITE : static_cast<DWORD>(wait));
		bool fresh;
		if (!s.nextSet(set, fresh))
			break;
		rewatch = rewatch || fresh;
		if (ready > WAIT_OBJECT_0 && ready < WAIT_OBJECT_0 + handles.size()) {
			DirWatch &watch = *watches[ready - WAIT_OBJECT_0 - 1];
			if (watch.collect())
				pacer.change();
			if (!watch.arm())
				rewatch = true; // the folder went: watch what is there now
		}
		if (rewatch) {
			rewatch = false;
			closeAll();
			for (const std::string &tree : set.trees)
				add(tree, true);
			for (const std::string &folder : set.folders)
				add(folder, false);
			// One wait covers at most 64 handles, the wake-up among them.
			const size_t wanted = set.trees.size() + set.folders.size();
			const bool tooMany =
				watches.size() + 1 > MAXIMUM_WAIT_OBJECTS || wanted > folder_watch::watchLimit();
			if (tooMany) {
				closeAll();
				folder_watch::warnFallback(s, "too many folders to watch");
			}
			pacer.setFallback(tooMany);
			s.setApplied();
		}
		pacer.sayWhenDue(s);
	}

	closeAll();
	std::lock_guard<std::mutex> lock(s.mutex);
	s.threadDone = true;
	s.done.notify_all();
}

#endif
