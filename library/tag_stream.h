#pragma once

#include "open_file.h"

#include <taglib/tiostream.h>

// TagLib reads through this stream from a file we opened ourselves (see OpenedFile), never by path:
// TagLib's own open would block on a FIFO and could meet another file than the one checked.
class TagStream : public TagLib::IOStream
{
public:
	explicit TagStream(const OpenedFile &file) : file_(file) {}

	TagLib::FileName name() const override { return ""; }
	TagLib::ByteVector readBlock(unsigned long length) override;
	void writeBlock(const TagLib::ByteVector &) override {}
	void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override {}
	void removeBlock(unsigned long, unsigned long) override {}
	bool readOnly() const override { return true; }
	bool isOpen() const override { return file_.isOpen(); }
	void seek(long offset, Position p = Beginning) override;
	void clear() override {}
	long tell() const override { return position_; }
	long length() override { return static_cast<long>(file_.size()); }
	void truncate(long) override {}

private:
	const OpenedFile &file_;
	long position_ = 0;
};
