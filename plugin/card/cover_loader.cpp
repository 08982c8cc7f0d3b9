#include "cover_loader.h"

#include "library/embedded_art.h"
#include "library/platform.h"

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
