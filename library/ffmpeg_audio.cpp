#include "ffmpeg_audio.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// FFmpeg's types stay opaque here but for these prefixes, laid out alike in every release since 4.0.
namespace {

struct AVFormatContextHead
{
	const void *avClass;
	const void *iformat;
	const void *oformat;
	void *privData;
	void *pb;
	int ctxFlags;
	unsigned int nbStreams;
	void **streams;
};

struct AVFrameHead
{
	uint8_t *data[8];
	int linesize[8];
	uint8_t **extendedData;
	int width, height;
	int nbSamples;
	int format;
};

struct AVPacketHead
{
	void *buf;
	int64_t pts, dts;
	uint8_t *data;
	int size;
	int streamIndex;
};

struct AVCodecHead
{
	const char *name;
	const char *longName;
	int type;
	int id;
};

struct AVCodecParametersHead
{
	int codecType;
	int codecId;
};

struct AVChannelLayout
{
	int order;
	int nbChannels;
	uint64_t mask;
	void *opaque;
};

constexpr int kMediaTypeAudio = 1;
constexpr int kMaxFailuresInARow = 50;
// FFmpeg's names of the containers of .mp3, .flac, .m4a, .aac, .wav, .ogg and .opus files.
constexpr const char *kAudioFormats = "mp3,flac,mov,mp4,m4a,3gp,3g2,mj2,aac,wav,ogg";
constexpr int kErrorEof = -541478725; // AVERROR_EOF
constexpr int kErrorAgain = -11;      // AVERROR(EAGAIN), the same number on every platform FFmpeg builds for
constexpr int kSeekSize = 0x10000;    // AVSEEK_SIZE
constexpr int kSeekForce = 0x20000;   // AVSEEK_FORCE
// Where a stream's codec parameters sit: after the class, index and id since FFmpeg 7 (libavformat 61);
// after a long run of fields before it.
constexpr size_t kCodecparNew = 16;
constexpr size_t kCodecparOld = 208;

enum SampleFormat
{
	U8,
	S16,
	S32,
	FLT,
	DBL,
	U8P,
	S16P,
	S32P,
	FLTP,
	DBLP,
	S64,
	S64P
};

struct Ffmpeg
{
	bool ok = false;
	std::string why;
	unsigned formatMajor = 0;
	unsigned utilMinor = 0;

	unsigned (*avformat_version)();
	void *(*avformat_alloc_context)();
	int (*avformat_open_input)(void **ctx, const char *url, const void *fmt, void **options);
	int (*avformat_find_stream_info)(void *ctx, void **options);
	int (*av_find_best_stream)(void *ctx, int type, int wanted, int related, const void **decoder, int flags);
	int (*av_read_frame)(void *ctx, void *packet);
	void (*avformat_close_input)(void **ctx);
	void *(*avio_alloc_context)(unsigned char *buffer, int size, int write, void *opaque,
				    int (*read)(void *, uint8_t *, int), void *writePacket,
				    int64_t (*seek)(void *, int64_t, int));
	void (*avio_context_free)(void **ctx);

	void *(*avcodec_alloc_context3)(const void *codec);
	int (*avcodec_parameters_to_context)(void *ctx, const void *par);
	int (*avcodec_open2)(void *ctx, const void *codec, void **options);
	int (*avcodec_send_packet)(void *ctx, const void *packet);
	int (*avcodec_receive_frame)(void *ctx, void *frame);
	void (*avcodec_free_context)(void **ctx);
	void *(*av_packet_alloc)();
	void (*av_packet_unref)(void *packet);
	void (*av_packet_free)(void **packet);

	unsigned (*avutil_version)();
	void *(*av_malloc)(size_t size);
	void (*av_free)(void *ptr);
	void *(*av_frame_alloc)();
	void (*av_frame_free)(void **frame);
	void (*av_frame_unref)(void *frame);
	int (*av_opt_get_int)(void *obj, const char *name, int flags, int64_t *out);
	int (*av_opt_get_chlayout)(void *obj, const char *name, int flags, AVChannelLayout *out); // 5.1 on
	void (*av_channel_layout_uninit)(AVChannelLayout *layout);
	int (*av_dict_set)(void **dict, const char *key, const char *value, int flags);
	void (*av_dict_free)(void **dict);
};

#ifdef _WIN32
using Library = HMODULE;
Library findLibrary(const char *stem, unsigned major)
{
	const std::string name = std::string(stem) + "-" + std::to_string(major) + ".dll";
	if (HMODULE loaded = GetModuleHandleA(name.c_str()))
		return loaded;
	return LoadLibraryExA(name.c_str(), nullptr, 0);
}
bool alreadyLoaded(const char *stem, unsigned major)
{
	return GetModuleHandleA((std::string(stem) + "-" + std::to_string(major) + ".dll").c_str()) != nullptr;
}
void *symbol(Library lib, const char *name)
{
	return reinterpret_cast<void *>(GetProcAddress(lib, name));
}
#else
using Library = void *;
std::string soname(const char *stem, unsigned major)
{
	return std::string("lib") + stem + ".so." + std::to_string(major);
}
Library findLibrary(const char *stem, unsigned major)
{
	return dlopen(soname(stem, major).c_str(), RTLD_NOW | RTLD_LOCAL);
}
bool alreadyLoaded(const char *stem, unsigned major)
{
	void *lib = dlopen(soname(stem, major).c_str(), RTLD_NOW | RTLD_NOLOAD);
	if (lib)
		dlclose(lib);
	return lib != nullptr;
}
void *symbol(Library lib, const char *name)
{
	return dlsym(lib, name);
}
#endif

// libavformat and libavcodec share their major version; libavutil's is two less.
constexpr unsigned kFirstMajor = 59; // FFmpeg 5
constexpr unsigned kLastMajor = 66;

template <typename F>
bool bind(Library lib, const char *name, F &slot, std::string &why)
{
	slot = reinterpret_cast<F>(symbol(lib, name));
	if (!slot && why.empty())
		why = std::string("FFmpeg has no ") + name;
	return slot != nullptr;
}

Ffmpeg loadFfmpeg()
{
	Ffmpeg f;
	// The release the host has loaded, else the newest one installed.
	unsigned chosen = 0;
	for (unsigned major = kLastMajor; major >= kFirstMajor && !chosen; major--)
		if (alreadyLoaded("avformat", major))
			chosen = major;
	Library format = nullptr, codec = nullptr, util = nullptr;
	for (unsigned major = kLastMajor; major >= kFirstMajor && !format; major--) {
		if (chosen && major != chosen)
			continue;
		format = findLibrary("avformat", major);
		if (format) {
			codec = findLibrary("avcodec", major);
			util = findLibrary("avutil", major - 2);
			if (!codec || !util)
				format = nullptr;
			else
				chosen = major;
		}
	}
	if (!format) {
		f.why = "no FFmpeg libraries (5 or newer) found";
		return f;
	}
	std::string &why = f.why;
	bind(format, "avformat_version", f.avformat_version, why);
	bind(format, "avformat_alloc_context", f.avformat_alloc_context, why);
	bind(format, "avformat_open_input", f.avformat_open_input, why);
	bind(format, "avformat_find_stream_info", f.avformat_find_stream_info, why);
	bind(format, "av_find_best_stream", f.av_find_best_stream, why);
	bind(format, "av_read_frame", f.av_read_frame, why);
	bind(format, "avformat_close_input", f.avformat_close_input, why);
	bind(format, "avio_alloc_context", f.avio_alloc_context, why);
	bind(format, "avio_context_free", f.avio_context_free, why);
	bind(codec, "avcodec_alloc_context3", f.avcodec_alloc_context3, why);
	bind(codec, "avcodec_parameters_to_context", f.avcodec_parameters_to_context, why);
	bind(codec, "avcodec_open2", f.avcodec_open2, why);
	bind(codec, "avcodec_send_packet", f.avcodec_send_packet, why);
	bind(codec, "avcodec_receive_frame", f.avcodec_receive_frame, why);
	bind(codec, "avcodec_free_context", f.avcodec_free_context, why);
	bind(codec, "av_packet_alloc", f.av_packet_alloc, why);
	bind(codec, "av_packet_unref", f.av_packet_unref, why);
	bind(codec, "av_packet_free", f.av_packet_free, why);
	bind(util, "avutil_version", f.avutil_version, why);
	bind(util, "av_malloc", f.av_malloc, why);
	bind(util, "av_free", f.av_free, why);
	bind(util, "av_frame_alloc", f.av_frame_alloc, why);
	bind(util, "av_frame_free", f.av_frame_free, why);
	bind(util, "av_frame_unref", f.av_frame_unref, why);
	bind(util, "av_opt_get_int", f.av_opt_get_int, why);
	bind(util, "av_opt_get_chlayout", f.av_opt_get_chlayout, why);
	bind(util, "av_channel_layout_uninit", f.av_channel_layout_uninit, why);
	bind(util, "av_dict_set", f.av_dict_set, why);
	bind(util, "av_dict_free", f.av_dict_free, why);
	if (!why.empty())
		return f;
	f.formatMajor = f.avformat_version() >> 16;
	f.ok = true;
	return f;
}

const Ffmpeg &ffmpeg()
{
	static const Ffmpeg f = loadFfmpeg();
	return f;
}

int readPacket(void *opaque, uint8_t *buffer, int size);
int64_t seekPacket(void *opaque, int64_t offset, int whence);

} // namespace

struct AudioDecoder::State
{
	OpenedFile file;
	uint64_t position = 0;
	void *io = nullptr;
	void *format = nullptr;
	void *codec = nullptr;
	void *packet = nullptr;
	void *frame = nullptr;
	int stream = -1;
	bool draining = false;
	bool ended = false;
	int failedInARow = 0; // decoding errors since the last frame

	~State()
	{
		const Ffmpeg &f = ffmpeg();
		if (frame)
			f.av_frame_free(&frame);
		if (packet)
			f.av_packet_free(&packet);
		if (codec)
			f.avcodec_free_context(&codec);
		if (format)
			f.avformat_close_input(&format); // leaves our I/O context alone
		if (io) {
			// The context may have replaced its buffer; the one it holds now is ours to free.
			void *buffer = *reinterpret_cast<void **>(static_cast<char *>(io) + sizeof(void *));
			f.av_free(buffer);
			f.avio_context_free(&io);
		}
	}
};

namespace {

int readPacket(void *opaque, uint8_t *buffer, int size)
{
	auto *state = static_cast<AudioDecoder::State *>(opaque);
	const int64_t got = state->file.readAt(state->position, buffer, static_cast<size_t>(size));
	if (got < 0)
		return -EIO;
	if (got == 0)
		return kErrorEof;
	state->position += static_cast<uint64_t>(got);
	return static_cast<int>(got);
}

int64_t seekPacket(void *opaque, int64_t offset, int whence)
{
	auto *state = static_cast<AudioDecoder::State *>(opaque);
	const int64_t size = static_cast<int64_t>(state->file.size());
	whence &= ~kSeekForce;
	if (whence == kSeekSize)
		return size;
	int64_t target;
	if (whence == SEEK_SET)
		target = offset;
	else if (whence == SEEK_CUR)
		target = static_cast<int64_t>(state->position) + offset;
	else if (whence == SEEK_END)
		target = size + offset;
	else
		return -EINVAL;
	if (target < 0)
		return -EINVAL;
	state->position = static_cast<uint64_t>(target);
	return target;
}

// Interleaves one plane (or all of an interleaved buffer) into out, converting each sample.
template <typename T, typename Convert>
void interleave(const AVFrameHead *frame, bool planar, int channels, int n, float *out, Convert convert)
{
	if (!planar) {
		const T *in = reinterpret_cast<const T *>(frame->extendedData[0]);
		const size_t count = static_cast<size_t>(n) * static_cast<size_t>(channels);
		for (size_t i = 0; i < count; i++)
			out[i] = convert(in[i]);
		return;
	}
	for (int c = 0; c < channels; c++) {
		const T *in = reinterpret_cast<const T *>(frame->extendedData[c]);
		float *o = out + c;
		for (int i = 0; i < n; i++, o += channels)
			*o = convert(in[i]);
	}
}

// False for a sample format FFmpeg does not have.
bool convertFrame(const AVFrameHead *frame, int channels, float *out)
{
	const int n = frame->nbSamples;
	const int format = frame->format;
	const bool planar = format >= U8P && format != S64;
	switch (format) {
	case U8:
	case U8P:
		interleave<uint8_t>(frame, planar, channels, n, out,
				    [](uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; });
		return true;
	case S16:
	case S16P:
		interleave<int16_t>(frame, planar, channels, n, out,
				    [](int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
		return true;
	case S32:
	case S32P:
		interleave<int32_t>(frame, planar, channels, n, out, [](int32_t v) {
			return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
		});
		return true;
	case FLT:
	case FLTP:
		interleave<float>(frame, planar, channels, n, out, [](float v) { return v; });
		return true;
	case DBL:
	case DBLP:
		interleave<double>(frame, planar, channels, n, out, [](double v) { return static_cast<float>(v); });
		return true;
	case S64:
	case S64P:
		interleave<int64_t>(frame, planar, channels, n, out, [](int64_t v) {
			return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
		});
		return true;
	default:
		return false;
	}
}

} // namespace

AudioDecoder::AudioDecoder() = default;
AudioDecoder::~AudioDecoder() = default;

bool AudioDecoder::available(std::string *why)
{
	const Ffmpeg &f = ffmpeg();
	if (!f.ok && why)
		*why = f.why;
	return f.ok;
}

bool AudioDecoder::open(const std::string &path, std::string &error)
{
	state_.reset();
	const Ffmpeg &f = ffmpeg();
	if (!f.ok) {
		error = f.why;
		return false;
	}
	auto state = std::make_unique<State>();
	if (!state->file.open(path)) {
		error = "cannot open the file";
		return false;
	}
	constexpr int kBufferSize = 64 * 1024;
	auto *buffer = static_cast<unsigned char *>(f.av_malloc(kBufferSize));
	if (!buffer) {
		error = "out of memory";
		return false;
	}
	state->io = f.avio_alloc_context(buffer, kBufferSize, 0, state.get(), readPacket, nullptr, seekPacket);
	if (!state->io) {
		f.av_free(buffer);
		error = "out of memory";
		return false;
	}
	state->format = f.avformat_alloc_context();
	if (!state->format) {
		error = "out of memory";
		return false;
	}
	// With its I/O context set before opening, FFmpeg reads through ours and never opens the path. Only
	// the containers of the audio files we accept may read it (a playlist or manifest format would open
	// the files and addresses it names), and nothing it names may be opened: no protocol is allowed.
	static_cast<AVFormatContextHead *>(state->format)->pb = state->io;
	void *options = nullptr;
	f.av_dict_set(&options, "format_whitelist", kAudioFormats, 0);
	f.av_dict_set(&options, "protocol_whitelist", "none", 0);
	const int opened = f.avformat_open_input(&state->format, path.c_str(), nullptr, &options);
	f.av_dict_free(&options);
	if (opened < 0) {
		state->format = nullptr; // freed by the failed open
		error = "not a format FFmpeg reads";
		return false;
	}
	if (f.avformat_find_stream_info(state->format, nullptr) < 0) {
		error = "no stream information";
		return false;
	}
	const void *decoder = nullptr;
	state->stream = f.av_find_best_stream(state->format, kMediaTypeAudio, -1, -1, &decoder, 0);
	if (state->stream < 0 || !decoder) {
		error = "no audio stream FFmpeg can decode";
		return false;
	}
	auto *head = static_cast<AVFormatContextHead *>(state->format);
	char *stream = static_cast<char *>(head->streams[state->stream]);
	const int codecId = static_cast<const AVCodecHead *>(decoder)->id;
	auto parametersAt = [&](size_t offset) -> const void * {
		const void *par = *reinterpret_cast<void *const *>(stream + offset);
		if (!par)
			return nullptr;
		const auto *p = static_cast<const AVCodecParametersHead *>(par);
		return p->codecType == kMediaTypeAudio && p->codecId == codecId ? par : nullptr;
	};
	// Release 60 (FFmpeg 6) is read both ways: the new place holds another pointer or null in the old layout.
	const void *parameters = nullptr;
	if (f.formatMajor >= 60)
		parameters = parametersAt(kCodecparNew);
	if (!parameters && f.formatMajor <= 60)
		parameters = parametersAt(kCodecparOld);
	if (!parameters) {
		error = "this FFmpeg's stream layout is not known";
		return false;
	}
	state->codec = f.avcodec_alloc_context3(decoder);
	if (!state->codec || f.avcodec_parameters_to_context(state->codec, parameters) < 0 ||
	    f.avcodec_open2(state->codec, decoder, nullptr) < 0) {
		error = "the decoder cannot be opened";
		return false;
	}
	state->packet = f.av_packet_alloc();
	state->frame = f.av_frame_alloc();
	if (!state->packet || !state->frame) {
		error = "out of memory";
		return false;
	}
	int64_t rate = 0;
	f.av_opt_get_int(state->codec, "ar", 0, &rate);
	AVChannelLayout layout = {};
	int channels = 0;
	if (f.av_opt_get_chlayout(state->codec, "ch_layout", 0, &layout) >= 0) {
		channels = layout.nbChannels;
		f.av_channel_layout_uninit(&layout);
	}
	if (rate <= 0 || channels <= 0 || channels > 64) {
		error = "no sample rate or channels";
		return false;
	}
	sampleRate_ = static_cast<int>(rate);
	channels_ = channels;
	state_ = std::move(state);
	return true;
}

bool AudioDecoder::read(std::vector<float> &interleaved, std::string &error)
{
	error.clear();
	interleaved.clear();
	if (!state_ || state_->ended)
		return false;
	const Ffmpeg &f = ffmpeg();
	State &st = *state_;
	for (;;) {
		const int got = f.avcodec_receive_frame(st.codec, st.frame);
		if (got >= 0) {
			// A stream whose channels change on the way is not followed.
			AVChannelLayout layout = {};
			int now = 0;
			if (f.av_opt_get_chlayout(st.codec, "ch_layout", 0, &layout) >= 0) {
				now = layout.nbChannels;
				f.av_channel_layout_uninit(&layout);
			}
			if (now != channels_) {
				f.av_frame_unref(st.frame);
				error = "the channels changed";
				st.ended = true;
				return false;
			}
			st.failedInARow = 0;
			const auto *frame = static_cast<const AVFrameHead *>(st.frame);
			const int n = frame->nbSamples;
			interleaved.resize(static_cast<size_t>(n) * static_cast<size_t>(channels_));
			const bool converted = n <= 0 || convertFrame(frame, channels_, interleaved.data());
			f.av_frame_unref(st.frame);
			if (!converted) {
				error = "an unknown sample format";
				st.ended = true;
				return false;
			}
			if (n > 0)
				return true;
			continue;
		}
		if (got == kErrorEof) {
			st.ended = true;
			return false;
		}
		if (got != kErrorAgain) {
			// A damaged packet (a WAV's partial last block, a broken frame) is passed over, as FFmpeg's own
			// tools do; a decoder that fails on and on is given up.
			if (++st.failedInARow > kMaxFailuresInARow) {
				error = "the decoder failed";
				st.ended = true;
				return false;
			}
			continue;
		}
		if (st.draining) {
			st.ended = true;
			return false;
		}
		// The decoder wants input.
		const int read = f.av_read_frame(st.format, st.packet);
		if (read < 0) {
			st.draining = true;
			f.avcodec_send_packet(st.codec, nullptr);
			continue;
		}
		if (static_cast<AVPacketHead *>(st.packet)->streamIndex == st.stream)
			f.avcodec_send_packet(st.codec, st.packet); // a damaged packet is skipped
		f.av_packet_unref(st.packet);
	}
}
