/*
 * Writes new content to a temporary file in the target's own folder and then renames it over the
 * target, so the target itself is never written in place. Content is pulled from a reader callback
 * in blocks; the string overload only wraps its text in such a reader. Any failure returns false
 * with a text in `error`, and a temporary file already created is deleted. On POSIX the folder is
 * opened once and every later step names its files relative to that descriptor, while Windows
 * works with full paths.
 */
#include "atomic_file.h"

#include "platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string randomSuffix()
{
	// One generator serves all threads, seeded once per process; drawing a number changes its
	// state, hence the lock.
	static std::mt19937_64 generator{std::random_device{}()};
	static std::mutex mutex;
	std::lock_guard<std::mutex> lock(mutex);
	// 64 bits make 16 hex digits, plus the terminating zero.
	char text[17];
	std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
	return text;
}

std::string temporaryName(const std::string &name)
{
	// Adds 26 characters: "a.txt" becomes ".a.txt.", 16 digits, ".writing". Where names are
	// limited to 255 bytes, a target name above 229 fails when the temporary file is created.
	return "." + name + "." + randomSuffix() + ".writing";
}

constexpr size_t kCopyBlock = 64 * 1024;

// Copies the content into a file, a block at a time, with `write` (false: `failed` names why).
template <typename Write, typename Failed>
bool copyContent(const ContentReader &content, Write write, Failed failed, std::string &error)
{
	std::vector<char> block(kCopyBlock);
	for (;;) {
		// The reader returns how many bytes it put in the block: fewer than asked is fine, 0 ends
		// the content, a negative number is a failure.
		const int64_t got = content(block.data(), block.size());
		if (got == 0)
			return true;
		if (got < 0) {
			error = "the content cannot be read";
			return false;
		}
		if (!write(block.data(), static_cast<size_t>(got))) {
			// Called straight after the failed write, because it reads the thread's last system
			// error, which another call could overwrite.
			error = failed();
			return false;
		}
	}
}

#ifdef _WIN32

bool writeAll(HANDLE file, const char *data, size_t size)
{
	while (size > 0) {
		DWORD wrote = 0;
		// WriteFile takes a 32-bit count, so a larger size goes out in pieces of at most 1 GiB.
		const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
		if (!WriteFile(file, data, chunk, &wrote, nullptr) || wrote == 0)
			return false;
		data += wrote;
		size -= wrote;
	}
	return true;
}

std::string lastError()
{
	return std::system_category().message(static_cast<int>(GetLastError()));
}

// Replaceable: nothing there, a file, or a link (a reparse point that is not a folder).
bool replaceable(const std::wstring &path, std::string &error)
{
	const DWORD attributes = GetFileAttributesW(path.c_str());
	if (attributes == INVALID_FILE_ATTRIBUTES)
		return true;
	if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
		error = "a folder has its name";
		return false;
	}
	return true;
}

bool renameOver(const std::wstring &from, const std::wstring &to, std::string &error)
{
	// A reader holding the old file open without delete sharing blocks the rename while it reads: wait for
	// it, up to a second.
	for (int attempt = 0;; attempt++) {
		if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
			return true;
		const DWORD code = GetLastError();
		// Attempts 0 to 200 make 201 tries with 200 pauses of 5 ms. Other errors end the loop at
		// once.
		if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 200) {
			error = std::system_category().message(static_cast<int>(code));
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

#else

std::string errnoText()
{
	return std::error_code(errno, std::generic_category()).message();
}

// The folder, opened: not through a link another user planted in its place.
int openFolder(const std::string &folder, std::string &error)
{
	int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd >= 0)
		return fd;
	struct stat st;
	// With these flags a link in the last place can fail with either code, so lstat decides
	// whether it really is one.
	if ((errno == ELOOP || errno == ENOTDIR) && lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
		if (st.st_uid != geteuid() && st.st_uid != 0) {
			error = "the folder is a link of another user's";
			return -1;
		}
		// A link owned by the current user or by root is followed.
		fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	}
	if (fd < 0 && error.empty())
		error = errnoText();
	return fd;
}

bool writeAll(int fd, const char *data, size_t size)
{
	while (size > 0) {
		const ssize_t wrote = ::write(fd, data, size);
		// A signal interrupted the call before anything was written: the same bytes are tried
		// again.
		if (wrote < 0 && errno == EINTR)
			continue;
		if (wrote <= 0)
			return false;
		data += wrote;
		size -= static_cast<size_t>(wrote);
	}
	return true;
}

#endif

} // namespace

bool replaceFileAtomically(const std::string &path, const ContentReader &content, std::string &error)
{
	const fs::path target = pathFromUtf8(path);
	const std::string folder = pathToUtf8(target.parent_path());
	const std::string name = pathToUtf8(target.filename());
#ifdef _WIN32
	const std::wstring targetPath = target.wstring();
	std::wstring temporary;
	HANDLE file = INVALID_HANDLE_VALUE;
	for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; attempt++) {
		temporary = (target.parent_path() / pathFromUtf8(temporaryName(name))).wstring();
		// CREATE_NEW never opens what is there; a reparse point is not followed.
		file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
				   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
		// Only a name collision is worth another random name; any other error would just repeat.
		if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
			error = lastError();
			return false;
		}
	}
	if (file == INVALID_HANDLE_VALUE) {
		error = "no temporary name is free";
		return false;
	}
	const bool ok = copyContent(
		content, [&](const char *data, size_t size) { return writeAll(file, data, size); }, lastError, error);
	// The handle was opened without sharing, so it must be closed before the file can be renamed
	// or deleted.
	CloseHandle(file);
	if (!ok || !replaceable(targetPath, error) || !renameOver(temporary, targetPath, error)) {
		DeleteFileW(temporary.c_str());
		return false;
	}
	return true;
#else
	const int dir = openFolder(folder.empty() ? "." : folder, error);
	if (dir < 0)
		return false;
	std::string temporary;
	int fd = -1;
	for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
		temporary = temporaryName(name);
		// O_EXCL makes an existing name fail instead of being opened. The mode is 0666 less the
		// umask; the old file's mode is not carried over.
		fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if (fd < 0 && errno != EEXIST) {
			error = errnoText();
			close(dir);
			return false;
		}
	}
	if (fd < 0) {
		error = "no temporary name is free";
		close(dir);
		return false;
	}
	bool ok = copyContent(
		content, [&](const char *data, size_t size) { return writeAll(fd, data, size); }, errnoText, error);
	// close comes first in the condition so that it runs even after a failed copy. It can also
	// report a delayed write error, which must stop the rename.
	if (close(fd) != 0 && ok) {
		error = errnoText();
		ok = false;
	}
	struct stat st;
	// A rename would also replace a pipe or socket, so these are refused here. A missing name
	// passes, and a link is itself replaced, not the file it points to.
	if (ok && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
	    !S_ISLNK(st.st_mode)) {
		error = "something other than a file has its name";
		ok = false;
	}
	if (ok && renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
		error = errnoText();
		ok = false;
	}
	if (!ok)
		unlinkat(dir, temporary.c_str(), 0);
	close(dir);
	return ok;
#endif
}

bool replaceFileAtomically(const std::string &path, const std::string &content, std::string &error)
{
	size_t done = 0;
	// `done` carries the position between calls: 150,000 bytes go out as 65,536, 65,536 and
	// 18,928, then 0 ends the copy. Empty content gives 0 at once and leaves an empty file.
	return replaceFileAtomically(
		path,
		[&](char *buffer, size_t capacity) -> int64_t {
			const size_t n = std::min(capacity, content.size() - done);
			std::copy(content.data() + done, content.data() + done + n, buffer);
			done += n;
			return static_cast<int64_t>(n);
		},
		error);
}

bool removeOwnFile(const std::string &path)
{
	const fs::path target = pathFromUtf8(path);
#ifdef _WIN32
	const DWORD attributes = GetFileAttributesW(target.c_str());
	if (attributes == INVALID_FILE_ATTRIBUTES ||
	    (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
		return false;
	return DeleteFileW(target.c_str()) != 0;
#else
	std::string error;
	const std::string folder = pathToUtf8(target.parent_path());
	const int dir = openFolder(folder.empty() ? "." : folder, error);
	if (dir < 0)
		return false;
	const std::string name = pathToUtf8(target.filename());
	struct stat st;
	// The link itself is examined, not its target, so links fail the regular-file test. A missing
	// file also gives false.
	const bool ours = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
			  st.st_uid == geteuid();
	const bool removed = ours && unlinkat(dir, name.c_str(), 0) == 0;
	close(dir);
	return removed;
#endif
}
