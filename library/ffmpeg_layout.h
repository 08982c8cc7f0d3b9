#pragma once

// What the loudness analysis reads of FFmpeg's structures, through shims compiled against the headers of
// each FFmpeg release (library/ffmpeg_shim.c, one per libavformat major): never a field at a guessed
// place. C, so that FFmpeg's own C headers compile the shims as FFmpeg means them.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum FfmpegSampleKind
{
	FFMPEG_SAMPLES_UNKNOWN,
	FFMPEG_SAMPLES_U8,
	FFMPEG_SAMPLES_S16,
	FFMPEG_SAMPLES_S32,
	FFMPEG_SAMPLES_S64,
	FFMPEG_SAMPLES_FLOAT,
	FFMPEG_SAMPLES_DOUBLE
};

struct FfmpegLayout
{
	// The majors of the libraries the headers were of: the shim fits only these.
	unsigned formatMajor, codecMajor, utilMajor;
	int errorEof, errorAgain; // AVERROR_EOF, AVERROR(EAGAIN)
	int seekSize, seekForce;  // AVSEEK_SIZE, AVSEEK_FORCE
	int mediaTypeAudio;       // AVMEDIA_TYPE_AUDIO

	void (*setIo)(void *format, void *io);
	const void *(*formatClass)(const void *format);
	int64_t (*probeSize)(const void *format);
	unsigned (*streamCount)(const void *format);
	// The stream's codec parameters, or null for an index out of range.
	const void *(*streamParameters)(const void *format, int stream);
	int (*parametersType)(const void *parameters);
	int (*parametersCodec)(const void *parameters);
	int (*parametersRate)(const void *parameters);
	int (*parametersChannels)(const void *parameters);
	int (*codecId)(const void *codec);
	const void *(*codecContextClass)(const void *context);
	int (*codecContextRate)(const void *context);
	int (*packetStream)(const void *packet);
	uint8_t *const *(*frameData)(const void *frame);
	int (*frameSamples)(const void *frame);
	int (*frameChannels)(const void *frame);
	// The frame's sample format: its kind, and whether each channel has a plane of its own.
	enum FfmpegSampleKind (*frameKind)(const void *frame, int *planar);
	void *(*ioBuffer)(const void *io);
};

#ifdef __cplusplus
}
#endif
