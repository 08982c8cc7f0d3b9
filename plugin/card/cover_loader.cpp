#include "cover_loader.h"

#include "library/embedded_art.h"
#include "library/platform.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

namespace {

std::string extensionFor(const std::string &mimeType)
{
	if (mimeType == "image/png")
		return ".png";
	if (mimeType == "image/gif")
		return ".gif";
	if (mimeType == "image/webp")
		return ".webp";
	if (mimeType == "image/bmp")
		return ".bmp";
	return ".jpg";
}

// The picture in the file's tags, written out for the host's image decoder, which reads files; empty when
// there is none.
std::string embeddedPictureFile(const std::string &audioPath)
{
	EmbeddedPicture picture;
	if (audioPath.empty() || !readEmbeddedPicture(audioPath, picture))
		return {};
	static std::atomic<unsigned> counter{0};
	std::error_code error;
	const auto file = std::filesystem::temp_directory_path(error) /
			  ("vesper-card-art-" + std::to_string(reinterpret_cast<uintptr_t>(&counter)) + "-" +
			   std::to_string(counter++) + extensionFor(picture.mimeType()));
	if (error)
		return {};
	std::ofstream out(file, std::ios::binary);
	out.write(picture.data(), static_cast<std::streamsize>(picture.size()));
	return out ? pathToUtf8(file) : std::string();
}

// Pictures are drawn at most this many pixels across (the cover is 170 at the default size): a camera's
// 3000-pixel scan shrinks here, on the decoding thread, and uploads as a small texture.
constexpr uint32_t kMaxCoverSide = 512;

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
	    std::max(cx, cy) <= kMaxCoverSide)
		return;
	const double ratio = static_cast<double>(kMaxCoverSide) / std::max(cx, cy);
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
	std::string file = coverPath;
	std::string temporary;
	if (file.empty())
		file = temporary = embeddedPictureFile(audioPath);
	if (!file.empty()) {
		gs_image_file_init(&decoded->image, file.c_str());
		decoded->ok = decoded->image.loaded;
		if (decoded->ok)
			shrink(decoded->image);
	}
	if (!temporary.empty()) {
		std::error_code error;
		std::filesystem::remove(pathFromUtf8(temporary), error);
	}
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
