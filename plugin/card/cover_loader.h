#pragma once

#include "library/blocking_pool.h"

#include <obs-module.h>

#include <graphics/image-file.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The current track's picture for the card: its folder's cover, else the picture in its own tags. Files
// are read and decoded on a thread of their own (a disk may be slow, a picture large); the graphics
// thread only uploads a decoded picture, once, when it comes in. Until then the previous one stays.
class CoverLoader
{
public:
	CoverLoader();
	~CoverLoader(); // releaseGraphics must have run
	CoverLoader(const CoverLoader &) = delete;
	CoverLoader &operator=(const CoverLoader &) = delete;

	// Video thread: the picture of this track (key: its id), once per track.
	void request(const std::string &key, const std::string &coverPath, const std::string &audioPath);
	// Graphics thread: the current picture, or null when the track has none (or nothing is loaded yet);
	// `changed` tells that it is another picture than at the last call.
	gs_texture_t *texture(bool &changed);
	void releaseGraphics();

private:
	struct Decoded
	{
		std::string key;
		gs_image_file_t image = {};
		bool ok = false;
		~Decoded();
	};
	// Shared with the decoding thread, which may outlive this object.
	struct Shared
	{
		std::mutex mutex;
		std::string wanted;
		std::unique_ptr<Decoded> ready;
	};
	static std::unique_ptr<Decoded> decode(const std::string &key, const std::string &coverPath,
					       const std::string &audioPath);

	std::shared_ptr<Shared> shared_;
	BlockingPool decoder_;
	std::string requested_;
	std::unique_ptr<Decoded> current_; // graphics thread
};
