#pragma once

#include "open_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Decodes an audio file to interleaved float samples with the FFmpeg libraries of the process. The module
// links none of them: they are found at run time, preferring the ones the host has loaded already (OBS
// links FFmpeg on every platform, each version its own major release). Structure fields are read only
// through a layout compiled against that major release's own headers (ffmpeg_layout.h), checked against
// the loaded libraries before use; a release this build has no layout for leaves the analysis off with
// the reason. On Windows the libraries are taken only from the folder of OBS's own obs.dll.
//
// The file is read through OpenedFile, so a FIFO or a device under an audio name is refused, not waited
// on. One decoder per thread; FFmpeg itself is safe to use from several.
class AudioDecoder
{
public:
	AudioDecoder();
	~AudioDecoder();
	AudioDecoder(const AudioDecoder &) = delete;
	AudioDecoder &operator=(const AudioDecoder &) = delete;

	// Whether FFmpeg's libraries could be found; why not otherwise.
	static bool available(std::string *why = nullptr);

	// Opens the best audio stream of a file. False with a reason when it cannot be decoded.
	bool open(const std::string &path, std::string &error);

	// The next decoded block, interleaved; false at the end of the stream or on an error (error then says
	// which; empty at the end).
	bool read(std::vector<float> &interleaved, std::string &error);

	int channels() const { return channels_; }
	int sampleRate() const { return sampleRate_; }

	struct State; // the open file and FFmpeg's contexts

private:
	std::unique_ptr<State> state_;
	int channels_ = 0;
	int sampleRate_ = 0;
};
