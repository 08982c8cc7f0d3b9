#pragma once

// The platform seam of the scan: path text conversion, folder listing, file identity and opening.
// Everything above it works on UTF-8 byte strings; only these functions know the platform's paths.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The platform's native path text: UTF-16 on Windows, UTF-8 bytes elsewhere.
using NativeString = std::filesystem::path::string_type;

// Both give an empty string for empty input and when the conversion fails. wideToUtf8 reads its input
// up to the first NUL character.
NativeString utf8ToWide(const std::string &utf8);
std::string wideToUtf8(const NativeString &wide);

inline std::filesystem::path pathFromUtf8(const std::string &utf8)
{
	return std::filesystem::path(utf8ToWide(utf8));
}

inline std::string pathToUtf8(const std::filesystem::path &path)
{
	return wideToUtf8(path.native());
}

// What identifies one version of a file: the same file (device and inode, or volume and file index)
// with the same size, modification and change times. A file rewritten in place changes its change
// time even when its modification time is put back.
struct FileStamp
{
	uint64_t device = 0;
	uint64_t inode = 0;
	uint64_t size = 0;
	int64_t modified = 0; // nanoseconds
	int64_t changed = 0;  // nanoseconds
	bool valid = false;

	bool operator==(const FileStamp &o) const
	{
		return valid && o.valid && device == o.device && inode == o.inode && size == o.size &&
		       modified == o.modified && changed == o.changed;
	}
};

// A folder's direct child as the listing gives it.
struct FolderChild
{
	std::string name;                // UTF-8, exactly as listed
	std::filesystem::file_type type; // links followed: regular, directory, or another type
	bool link = false;               // the child itself is a symbolic link or junction
	FileStamp stamp;                 // for regular files whose name is an audio name
};

// Lists the folder's direct children ("." and ".." left out) in the order the file system returns them.
// Returns false when the listing cannot be opened. Children that vanish meanwhile, and children whose
// type cannot be told (a looping link, a refused query), are left out; any other failure throws
// std::filesystem::filesystem_error.
bool listFolder(const std::string &folder, std::vector<FolderChild> &children);

// True for the errors that end a scan (the disk or the system failing); any other error of a child only
// means its type cannot be told.
bool isRealIoError(const std::error_code &error);

// The stamp of the file a path names, links followed; invalid when it cannot be read.
FileStamp stampOf(const std::string &path);

#ifdef _WIN32
// True when this Windows build runs under Wine, which does not do all that Windows does.
bool underWine();
#endif

// Names the calling thread for debuggers and process listings (at most 15 bytes are kept on Linux).
void nameThisThread(const char *name);

// Lowers the calling thread's scheduling priority, so that a scan yields to the host's own threads.
void lowerThreadPriority();

// A folder of this process's own (made on first use, readable by this user alone, removed at exit when
// empty), for files only we may see; an empty string when none can be made.
std::string privateTemporaryFolder();

// Where a folder chooser starts: the user's home folder (empty when unknown), and the file systems' roots
// ("/"; the drives on Windows).
std::string homeFolder();
std::vector<std::string> fileSystemRoots();

// Keeps the module that holds this code loaded until the process ends, even if the host unloads it: called
// before leaving a thread stuck in a system call to finish on its own, since it will return into this code.
void keepModuleLoaded();
