#include "atomic_file.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

bool renameOver(const fs::path &from, const fs::path &to, std::string &error)
{
#ifdef _WIN32
	// A reader holding the old file open without delete sharing blocks the rename while it reads: wait for
	// it, up to a second.
	for (int attempt = 0;; attempt++) {
		if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
			return true;
		const DWORD code = GetLastError();
		if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 200) {
			error = std::system_category().message(static_cast<int>(code));
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
#else
	std::error_code ec;
	fs::rename(from, to, ec);
	if (ec)
		error = ec.message();
	return !ec;
#endif
}

} // namespace

bool replaceFileAtomically(const std::string &path, const std::string &content, std::string &error)
{
	const fs::path target = fs::u8path(path);
	fs::path temporary = target;
	temporary.replace_filename(fs::u8path("." + target.filename().u8string() + ".writing"));
	{
		std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
		if (!out) {
			std::error_code ec(errno, std::generic_category());
			error = ec.message();
			return false;
		}
		out.write(content.data(), static_cast<std::streamsize>(content.size()));
		out.close();
		if (!out) {
			error = "write failed";
			std::error_code ignored;
			fs::remove(temporary, ignored);
			return false;
		}
	}
	if (!renameOver(temporary, target, error)) {
		std::error_code ignored;
		fs::remove(temporary, ignored);
		return false;
	}
	return true;
}
