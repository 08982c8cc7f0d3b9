#ifndef _WIN32

#include "audio_files.h"
#include "open_file.h"
#include "platform.h"

#include <dirent.h>
#include <pthread.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

// Paths are bytes on POSIX systems; ours hold UTF-8 already.
NativeString utf8ToWide(const std::string &utf8)
{
	return utf8;
}

std::string wideToUtf8(const NativeString &wide)
{
	return std::string(wide.c_str(), strnlen(wide.c_str(), wide.size()));
}

namespace {

FileStamp stampFrom(const struct stat &st)
{
	FileStamp stamp;
	stamp.device = static_cast<uint64_t>(st.st_dev);
	stamp.inode = static_cast<uint64_t>(st.st_ino);
	stamp.size = static_cast<uint64_t>(st.st_size);
	stamp.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
	stamp.changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
	stamp.valid = true;
	return stamp;
}

fs::file_type typeOf(mode_t mode)
{
	return S_ISREG(mode)   ? fs::file_type::regular
	       : S_ISDIR(mode) ? fs::file_type::directory
			       : fs::file_type::unknown;
}

// Real I/O errors end a scan; anything else a child or a listing can answer (gone, a link that loops or
// leads nowhere, a query the system refuses, a process folder of /proc that vanished) only means its
// type cannot be told, and it is passed over.
bool realError(int error)
{
	return error == EIO || error == ENOMEM || error == EMFILE || error == ENFILE;
}

} // namespace

bool isRealIoError(const std::error_code &error)
{
	return realError(error.value());
}

// readdir's d_type answers for anything but links, so a listing stats only links and audio files.
bool listFolder(const std::string &folder, std::vector<FolderChild> &children)
{
	DIR *dir = opendir(folder.c_str());
	if (!dir)
		return false;
	struct Closer
	{
		DIR *dir;
		~Closer() { closedir(dir); }
	} closer{dir};
	const int dirFd = dirfd(dir);
	for (;;) {
		errno = 0;
		const dirent *entry = readdir(dir);
		if (!entry) {
			// A listing the system refuses or drops part way (some of /proc does) ends there.
			if (errno != 0 && realError(errno))
				throw fs::filesystem_error("directory iteration", folder,
							   std::error_code(errno, std::generic_category()));
			return true;
		}
		const char *name = entry->d_name;
		if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
			continue;
		FolderChild child;
		child.name = name;
		struct stat st;
		if (entry->d_type == DT_REG) {
			child.type = fs::file_type::regular;
			// The stamp lets the tag cache answer; without one the tags are simply read.
			if (isAudioFileName(child.name) && fstatat(dirFd, name, &st, 0) == 0 && S_ISREG(st.st_mode))
				child.stamp = stampFrom(st);
		} else if (entry->d_type == DT_DIR) {
			child.type = fs::file_type::directory;
		} else {
			child.link = entry->d_type == DT_LNK;
			if (entry->d_type == DT_UNKNOWN && fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
				child.link = S_ISLNK(st.st_mode);
			if (fstatat(dirFd, name, &st, 0) != 0) {
				const int error = errno;
				if (!realError(error))
					continue;
				throw fs::filesystem_error("status", folder + "/" + name,
							   std::error_code(error, std::generic_category()));
			}
			child.type = typeOf(st.st_mode);
			if (child.type == fs::file_type::regular && isAudioFileName(child.name))
				child.stamp = stampFrom(st);
		}
		children.push_back(std::move(child));
	}
}

FileStamp stampOf(const std::string &path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
		return {};
	return stampFrom(st);
}

void nameThisThread(const char *name)
{
	pthread_setname_np(pthread_self(), name);
}

void lowerThreadPriority()
{
	// On Linux a nice value applies to the calling thread alone.
	setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

namespace {

struct PrivateFolder
{
	std::string path;
	PrivateFolder()
	{
		std::error_code ec;
		std::string pattern = (fs::temp_directory_path(ec) / "vesper-XXXXXX").string();
		if (!ec && mkdtemp(pattern.data())) // mode 0700
			path = pattern;
	}
	~PrivateFolder()
	{
		if (!path.empty())
			rmdir(path.c_str());
	}
};

} // namespace

std::string privateTemporaryFolder()
{
	static PrivateFolder folder;
	return folder.path;
}

void keepModuleLoaded()
{
	// Marks the shared object holding this code as never to be unloaded (RTLD_NODELETE).
	Dl_info info = {};
	if (dladdr(reinterpret_cast<void *>(&keepModuleLoaded), &info) && info.dli_fname)
		dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

OpenedFile::~OpenedFile()
{
	close();
}

OpenedFile::OpenedFile(OpenedFile &&other) noexcept : fd_(other.fd_), stamp_(other.stamp_)
{
	other.fd_ = -1;
}

OpenedFile &OpenedFile::operator=(OpenedFile &&other) noexcept
{
	if (this != &other) {
		close();
		fd_ = other.fd_;
		stamp_ = other.stamp_;
		other.fd_ = -1;
	}
	return *this;
}

bool OpenedFile::open(const std::string &path)
{
	close();
	if (path.empty())
		return false;
	// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
	const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return false;
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		::close(fd);
		return false;
	}
	fd_ = fd;
	stamp_ = stampFrom(st);
	return true;
}

bool OpenedFile::isOpen() const
{
	return fd_ >= 0;
}

void OpenedFile::close()
{
	if (fd_ >= 0)
		::close(fd_);
	fd_ = -1;
	stamp_ = {};
}

int64_t OpenedFile::readAt(uint64_t offset, void *buffer, size_t length) const
{
	if (fd_ < 0)
		return -1;
	for (;;) {
		const ssize_t n = pread(fd_, buffer, length, static_cast<off_t>(offset));
		if (n >= 0)
			return n;
		if (errno != EINTR)
			return -1;
	}
}

#endif

std::string homeFolder()
{
	const char *home = std::getenv("HOME");
	if (home && *home == '/')
		return home;
	if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
		return pw->pw_dir;
	return {};
}

std::vector<std::string> fileSystemRoots()
{
	return {"/"};
}
