#include "tag_stream.h"

#include <algorithm>

TagLib::ByteVector TagStream::readBlock(unsigned long length)
{
	if (length == 0 || position_ < 0)
		return TagLib::ByteVector();
	// A tag may claim any size (an atom of 0xFFFFFFF0 bytes in a 121-byte file): allocate no more than
	// the file holds from here, as TagLib's own file stream does.
	const uint64_t size = file_.size();
	const uint64_t at = static_cast<uint64_t>(position_);
	if (at >= size)
		return TagLib::ByteVector();
	const uint64_t wanted = std::min<uint64_t>({length, size - at, 0x7fffffffu});
	TagLib::ByteVector block(static_cast<unsigned int>(wanted), '\0');
	const int64_t got = file_.readAt(at, block.data(), static_cast<size_t>(wanted));
	if (got <= 0)
		return TagLib::ByteVector();
	block.resize(static_cast<unsigned int>(got));
	position_ += static_cast<long>(got);
	return block;
}

void TagStream::seek(long offset, Position p)
{
	switch (p) {
	case Beginning:
		position_ = offset;
		break;
	case Current:
		position_ += offset;
		break;
	case End:
		position_ = length() + offset;
		break;
	}
	if (position_ < 0)
		position_ = 0;
}
