#include "cover_loader.h"

#include "library/atomic_file.h"
#include "library/embedded_art.h"
#include "library/image_header.h"
#include "library/open_file.h"
#include "library/picture_types.h"
#include "library/track_metadata.h"
#include "library/platform.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

namespace {

// The picture's bytes: the folder's cover (a regular file no larger than covers are), else the picture in
// the audio file's tags; false when there is none, or its header names more pixels than a cover has.
bool pictureBytes(const std::string &coverPath, const std::string &audioPath, std::string &bytes, std::string &mimeType)
{
	if (!coverPath.empty()) {
		if (!OpenedFile::readWhole(coverPath, kMaxCoverBytes, bytes))
			return false;
		mimeType = sniffImageType(bytes.data(), bytes.size());
	} else {
		EmbeddedPicture picture;
		if (audioPath.empty() || !readEmbeddedPicture(audioPath, picture) || picture.size() > kMaxCoverBytes)
			return false;
		bytes.assign(picture.data(), picture.size());
		mimeType = picture.mimeType();
	}
	return coverSizeAcceptable(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

// The host's image decoder reads files: the picture goes to a file in our private folder, which no other
// user can reach; empty when it cannot be written.
std::string pictureFile(const std::string &bytes, const std::string &mimeType)
{
	const std::string folder = privateTemporaryFolder();
	if (folder.empty())
		return {};
	static std::atomic<unsigned> counter{0};
	const std::string file =
		joinPath(folder, "card-" + std::to_string(counter++) + extensionOfPictureType(mimeType));
	std::string error;
	return replaceFileAtomically(file, bytes, error) ? file : std::string();
}

// Pictures are drawn at most this many pixels across (the cover is 170 at the default size): a camera's
// 3000-pixel scan shrinks here, on the decoding thread, and uploads as a small texture.
constexpr uint32_t kMaxDrawnSide = 512;

bool fourBytesPerPixel(gs_color_format format)
{
	switch (format) {
	case GS_RGBA:
	case GS_BGRA:
	case GS_BGRX:
	case GS_RGBA_UNORM:
	case GS_BGRA_UNORM:
	case GS_BGRX_UNORM:
		return true;
	default:
		return false;
	}
}

// Averages each target pixel's share of the source: a box filter, plenty for a picture this small.
void shrink(gs_image_file_t &image)
{
	const uint32_t cx = image.cx, cy = image.cy;
	if (image.is_animated_gif || !image.texture_data || !fourBytesPerPixel(image.format) ||
	    std::max(cx, cy) <= kMaxDrawnSide)
		return;
	const double ratio = static_cast<double>(kMaxDrawnSide) / std::max(cx, cy);
	const uint32_t ncx = std::max(1u, static_cast<uint32_t>(cx * ratio + 0.5));
	const uint32_t ncy = std::max(1u, static_cast<uint32_t>(cy * ratio + 0.5));
	auto *out = static_cast<uint8_t *>(bmalloc(static_cast<size_t>(ncx) * ncy * 4));
	const uint8_t *in = image.texture_data;
	for (uint32_t y = 0; y < ncy; y++) {
		const uint32_t y0 = static_cast<uint32_t>(static_cast<uint64_t>(y) * cy / ncy);
		const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(static_cast<uint64_t>(y + 1) * cy / ncy));
		for (uint32_t x = 0; x < ncx; x++) {
			const uint32_t x0 = static_cast<uint32_t>(static_cast<uint64_t>(x) * cx / ncx);
			const uint32_t x1 =
				std::max(x0 + 1, static_cast<uint32_t>(static_cast<uint64_t>(x + 1) * cx / ncx));
			uint32_t sum[4] = {0, 0, 0, 0};
			for (uint32_t sy = y0; sy < y1; sy++) {
				const uint8_t *row = in + (static_cast<size_t>(sy) * cx + x0) * 4;
				for (uint32_t sx = x0; sx < x1; sx++, row += 4)
					for (int c = 0; c < 4; c++)
						sum[c] += row[c];
			}
			const uint32_t count = (y1 - y0) * (x1 - x0);
			uint8_t *pixel = out + (static_cast<size_t>(y) * ncx + x) * 4;
			for (int c = 0; c < 4; c++)
				pixel[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
		}
	}
	bfree(image.texture_data);
	image.texture_data = out;
	image.cx = ncx;
	image.cy = ncy;
}

} // namespace

CoverLoader::Decoded::~Decoded()
{
	// A picture never uploaded holds no texture: freeing it needs no graphics context.
	gs_image_file_free(&image);
}

CoverLoader::CoverLoader() : shared_(std::make_shared<Shared>()), decoder_(1) {}

CoverLoader::~CoverLoader()
{
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		shared_->wanted.clear();
		shared_->ready.reset();
	}
	decoder_.stop();
}

std::unique_ptr<CoverLoader::Decoded> CoverLoader::decode(const std::string &key, const std::string &coverPath,
							  const std::string &audioPath)
{
	auto decoded = std::make_unique<Decoded>();
	decoded->key = key;
	std::string bytes, mimeType;
	if (!pictureBytes(coverPath, audioPath, bytes, mimeType))
		return decoded;
	const std::string file = pictureFile(bytes, mimeType);
	if (file.empty())
		return decoded;
	gs_image_file_init(&decoded->image, file.c_str());
	decoded->ok = decoded->image.loaded;
	if (decoded->ok)
		shrink(decoded->image);
	std::error_code error;
	std::filesystem::remove(pathFromUtf8(file), error);
	return decoded;
}

void CoverLoader::request(const std::string &key, const std::string &coverPath, const std::string &audioPath)
{
	if (key == requested_)
		return;
	requested_ = key;
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		shared_->wanted = key;
	}
	std::shared_ptr<Shared> shared = shared_;
	decoder_.submit([shared, key, coverPath, audioPath] {
		lowerThreadPriority(); // decoding a large picture must not take the video thread's core
		{
			std::lock_guard<std::mutex> lock(shared->mutex);
			if (shared->wanted != key)
				return; // another track came meanwhile
		}
		std::unique_ptr<Decoded> decoded =
			key.empty() ? std::make_unique<Decoded>() : decode(key, coverPath, audioPath);
		std::lock_guard<std::mutex> lock(shared->mutex);
		if (shared->wanted == key)
			shared->ready = std::move(decoded);
	});
}

gs_texture_t *CoverLoader::texture(bool &changed)
{
	changed = false;
	std::unique_ptr<Decoded> next;
	{
		std::lock_guard<std::mutex> lock(shared_->mutex);
		next = std::move(shared_->ready);
	}
	if (next) {
		if (next->ok)
			gs_image_file_init_texture(&next->image);
		if (current_)
			gs_image_file_free(&current_->image);
		current_ = std::move(next);
		changed = true;
	}
	return current_ && current_->ok ? current_->image.texture : nullptr;
}

void CoverLoader::releaseGraphics()
{
	if (current_)
		gs_image_file_free(&current_->image);
	current_.reset();
}
