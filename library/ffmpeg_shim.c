// One FFmpeg release's layout, compiled against that release's own headers (the build compiles this
// file once per set of headers, with VESPER_SHIM_NAME naming the table).

#include "ffmpeg_layout.h"

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>

#include <errno.h>

// A custom pb has to be in place before avformat_open_input, which would otherwise open the path
// itself.
static void setIo(void *format, void *io)
{
	((AVFormatContext *)format)->pb = (AVIOContext *)io;
}
static const void *formatClass(const void *format)
{
	return ((const AVFormatContext *)format)->av_class;
}
// probesize is also an AVOption, so the library can give the same value by name, without relying
// on this field's offset.
static int64_t probeSize(const void *format)
{
	return ((const AVFormatContext *)format)->probesize;
}
static unsigned streamCount(const void *format)
{
	return ((const AVFormatContext *)format)->nb_streams;
}
// The index is signed so that a negative result from a stream search can be passed straight in and
// yields null. The pointer returned belongs to the format context and goes with it.
static const void *streamParameters(const void *format, int stream)
{
	const AVFormatContext *f = (const AVFormatContext *)format;
	if (stream < 0 || (unsigned)stream >= f->nb_streams || !f->streams[stream])
		return NULL;
	return f->streams[stream]->codecpar;
}
static int parametersType(const void *p)
{
	return ((const AVCodecParameters *)p)->codec_type;
}
static int parametersCodec(const void *p)
{
	return ((const AVCodecParameters *)p)->codec_id;
}
static int parametersRate(const void *p)
{
	return ((const AVCodecParameters *)p)->sample_rate;
}
static int parametersChannels(const void *p)
{
	return ((const AVCodecParameters *)p)->ch_layout.nb_channels;
}
static int codecId(const void *codec)
{
	return ((const AVCodec *)codec)->id;
}
static const void *codecContextClass(const void *context)
{
	return ((const AVCodecContext *)context)->av_class;
}
static int codecContextRate(const void *context)
{
	return ((const AVCodecContext *)context)->sample_rate;
}
static int packetStream(const void *packet)
{
	return ((const AVPacket *)packet)->stream_index;
}
// extended_data rather than data: data has room for only eight planes, so planar audio with more
// channels is complete only here. Packed audio has just the first plane.
static uint8_t *const *frameData(const void *frame)
{
	return ((const AVFrame *)frame)->extended_data;
}
// Counted per channel: a stereo frame of 1024 samples holds 2048 values.
static int frameSamples(const void *frame)
{
	return ((const AVFrame *)frame)->nb_samples;
}
static int frameChannels(const void *frame)
{
	return ((const AVFrame *)frame)->ch_layout.nb_channels;
}
static enum FfmpegSampleKind frameKind(const void *frame, int *planar)
{
	// The field is a plain int that holds a pixel format in video frames, so the cast is right for
	// audio frames only.
	const enum AVSampleFormat format = (enum AVSampleFormat)((const AVFrame *)frame)->format;
	*planar = format == AV_SAMPLE_FMT_U8P || format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_S32P ||
		  format == AV_SAMPLE_FMT_S64P || format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_DBLP;
	switch (format) {
	case AV_SAMPLE_FMT_U8:
	case AV_SAMPLE_FMT_U8P:
		return FFMPEG_SAMPLES_U8;
	case AV_SAMPLE_FMT_S16:
	case AV_SAMPLE_FMT_S16P:
		return FFMPEG_SAMPLES_S16;
	case AV_SAMPLE_FMT_S32:
	case AV_SAMPLE_FMT_S32P:
		return FFMPEG_SAMPLES_S32;
	case AV_SAMPLE_FMT_S64:
	case AV_SAMPLE_FMT_S64P:
		return FFMPEG_SAMPLES_S64;
	case AV_SAMPLE_FMT_FLT:
	case AV_SAMPLE_FMT_FLTP:
		return FFMPEG_SAMPLES_FLOAT;
	case AV_SAMPLE_FMT_DBL:
	case AV_SAMPLE_FMT_DBLP:
		return FFMPEG_SAMPLES_DOUBLE;
	default:
		return FFMPEG_SAMPLES_UNKNOWN;
	}
}
// libavformat may replace the buffer it was given, so the one to free is read back from the
// context.
static void *ioBuffer(const void *io)
{
	return ((const AVIOContext *)io)->buffer;
}

// Filled by position, so the order must follow struct FfmpegLayout exactly. Swapping two entries
// of the same signature, such as parametersRate and parametersChannels, would compile and give
// wrong values.
const struct FfmpegLayout VESPER_SHIM_NAME = {
	LIBAVFORMAT_VERSION_MAJOR,
	LIBAVCODEC_VERSION_MAJOR,
	LIBAVUTIL_VERSION_MAJOR,
	AVERROR_EOF,
	AVERROR(EAGAIN),
	AVSEEK_SIZE,
	AVSEEK_FORCE,
	AVMEDIA_TYPE_AUDIO,
	setIo,
	formatClass,
	probeSize,
	streamCount,
	streamParameters,
	parametersType,
	parametersCodec,
	parametersRate,
	parametersChannels,
	codecId,
	codecContextClass,
	codecContextRate,
	packetStream,
	frameData,
	frameSamples,
	frameChannels,
	frameKind,
	ioBuffer,
};
