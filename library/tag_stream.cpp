#include "tag_stream.h"

TagLib::ByteVector TagStream::readBlock(unsigned long length)
{
	if (length == 0 || position_ < 0)
		return TagLib::ByteVector();
	TagLib::ByteVector block(static_cast<unsigned int>(length), '\0');
	const int64_t got = file_.readAt(static_cast<uint64_t>(position_), block.data(), length);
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
