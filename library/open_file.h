#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A regular file opened for reading, never anything else: the open itself cannot block (a FIFO or a
// device swapped in under an audio name opens at once and is then refused), the type is checked on the
// open handle, and every read goes to that handle, so what was checked is what is read. Shared with
// other readers and writers, as a media player must be.
class OpenedFile
{
public:
	OpenedFile() = default;
	~OpenedFile();
	OpenedFile(OpenedFile &&other) noexcept;
	OpenedFile &operator=(OpenedFile &&other) noexcept;
	OpenedFile(const OpenedFile &) = delete;
	OpenedFile &operator=(const OpenedFile &) = delete;

	// Opens the file at a UTF-8 path; false when it is missing, not a regular file or not readable.
	bool open(const std::string &path);
	bool isOpen() const;
	void close();

	uint64_t size() const { return stamp_.size; }
	const FileStamp &stamp() const { return stamp_; }

	// Reads up to length bytes at offset; returns the count read (0 at the end), or -1 on an error.
	int64_t readAt(uint64_t offset, void *buffer, size_t length) const;

	// The whole file into bytes when it is no larger than maxBytes (what it holds if it shrank meanwhile);
	// false when it cannot be opened or is larger.
	static bool readWhole(const std::string &path, uint64_t maxBytes, std::string &bytes);

private:
#ifdef _WIN32
	void *handle_ = nullptr;
#else
	int fd_ = -1;
#endif
	FileStamp stamp_;
};

inline bool OpenedFile::readWhole(const std::string &path, uint64_t maxBytes, std::string &bytes)
{
	OpenedFile file;
	if (!file.open(path) || file.size() > maxBytes)
		return false;
	bytes.assign(static_cast<size_t>(file.size()), '\0');
	size_t done = 0;
	while (done < bytes.size()) {
		const int64_t got = file.readAt(done, &bytes[done], bytes.size() - done);
		if (got <= 0)
			break;
		done += static_cast<size_t>(got);
	}
	bytes.resize(done);
	return true;
}
