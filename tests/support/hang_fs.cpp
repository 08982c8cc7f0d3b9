// hang-fs MOUNTPOINT: a FUSE file system that behaves like a network drive that stopped answering. It holds
//   /Album/t1.mp3 .. t3.mp3   listed normally; opening one blocks
//   /Stuck/                   listing it, or making a file in it, blocks
// A blocked call returns (with EIO) after 60 seconds, or within a tenth of a second once this process is
// told to stop (SIGTERM, SIGINT), which also unmounts it. Runs in the foreground until then.

#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sleeps out a blocked call in short slices, so that stopping the file system ends it.
void hang()
{
	fuse_session *session = fuse_get_session(fuse_get_context()->fuse);
	for (int i = 0; i < 600 && !fuse_session_exited(session); i++)
		usleep(100 * 1000);
}

bool isTrack(const std::string &path)
{
	return path == "/Album/t1.mp3" || path == "/Album/t2.mp3" || path == "/Album/t3.mp3";
}

int getattr(const char *path, struct stat *st, fuse_file_info *)
{
	std::memset(st, 0, sizeof *st);
	const std::string p = path;
	if (p == "/" || p == "/Album" || p == "/Stuck") {
		st->st_mode = S_IFDIR | 0755;
		st->st_nlink = 2;
		return 0;
	}
	if (isTrack(p)) {
		st->st_mode = S_IFREG | 0644;
		st->st_nlink = 1;
		st->st_size = 4096;
		return 0;
	}
	return -ENOENT;
}

int readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
	const std::string p = path;
	if (p == "/Stuck") {
		hang();
		return -EIO;
	}
	fill(buf, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
	fill(buf, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
	if (p == "/") {
		fill(buf, "Album", nullptr, 0, FUSE_FILL_DIR_PLUS);
		fill(buf, "Stuck", nullptr, 0, FUSE_FILL_DIR_PLUS);
	} else if (p == "/Album") {
		struct stat st = {};
		st.st_mode = S_IFREG | 0644;
		for (const char *name : {"t1.mp3", "t2.mp3", "t3.mp3"})
			fill(buf, name, &st, 0, FUSE_FILL_DIR_PLUS);
	} else {
		return -ENOENT;
	}
	return 0;
}

int open(const char *path, fuse_file_info *)
{
	if (!isTrack(path))
		return -ENOENT;
	hang();
	return -EIO;
}

int create(const char *path, mode_t, fuse_file_info *)
{
	if (std::string(path).rfind("/Stuck/", 0) != 0)
		return -EACCES;
	hang();
	return -EIO;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: hang-fs MOUNTPOINT\n");
		return 2;
	}
	fuse_operations ops = {};
	ops.getattr = getattr;
	ops.readdir = readdir;
	ops.open = open;
	ops.create = create;
	// FUSE's own handlers end the session on SIGTERM and SIGINT; the sleepers see that and return.
	char name[] = "hang-fs", foreground[] = "-f";
	char *args[] = {name, foreground, argv[1], nullptr};
	return fuse_main(3, args, &ops, nullptr);
}
