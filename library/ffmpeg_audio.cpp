/*
 * Decodes an audio file into interleaved float samples with FFmpeg libraries that are found at run
 * time instead of being linked. The first use of ffmpeg() picks a release, binds its functions and
 * compares its structures with an FfmpegLayout; the outcome is kept, a failure too.
 * AudioDecoder::open then chains our own file, FFmpeg's I/O callbacks, the demuxer and the decoder
 * together in a State, and read() pulls one frame at a time from that chain. FFmpeg's structures
 * are plain void pointers here, and their fields are reached through the layout, so this code
 * holds no offsets itself.
 */
#include "ffmpeg_audio.h"

#include "ffmpeg_layouts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The count restarts with each good frame, so it takes 51 errors in a row to end a stream.
constexpr int kMaxFailuresInARow = 50;
// FFmpeg's names of the containers of .mp3, .flac, .m4a, .aac, .wav, .ogg and .opus files.
constexpr const char *kAudioFormats = "mp3,flac,mov,mp4,m4a,3gp,3g2,mj2,aac,wav,ogg";

// The function pointers have no initial value, so outside of loading, ok must be tested before one
// is called.
struct Ffmpeg
{
	bool ok = false;
	std::string why;
	const FfmpegLayout *layout = nullptr;

	unsigned (*avformat_version)();
	unsigned (*avcodec_version)();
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
	const void *(*avformat_get_class)();
	const void *(*avcodec_get_class)();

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
	int (*av_opt_set_int)(void *obj, const char *name, int64_t value, int flags);
	int (*av_dict_set)(void **dict, const char *key, const char *value, int flags);
	void (*av_dict_free)(void **dict);
};

#ifdef _WIN32
using Library = HMODULE;
// "avformat" and 61 give "avformat-61.dll".
std::string dllName(const char *stem, unsigned major)
{
	return std::string(stem) + "-" + std::to_string(major) + ".dll";
}
// OBS's own FFmpeg, by its full path in the folder of obs.dll: never a DLL of that name found elsewhere
// (the current folder, the PATH).
Library findLibrary(const char *stem, unsigned major)
{
	// A library that is already in the process is used as it is; the path below matters only when
	// there is none.
	if (HMODULE loaded = GetModuleHandleA(dllName(stem, major).c_str()))
		return loaded;
	HMODULE obs = GetModuleHandleW(L"obs.dll");
	wchar_t path[MAX_PATH] = {};
	const DWORD length = obs ? GetModuleFileNameW(obs, path, MAX_PATH) : 0;
	// Zero means that obs.dll is not loaded or the call failed; MAX_PATH means that the path was
	// cut off.
	if (length == 0 || length >= MAX_PATH)
		return nullptr;
	std::wstring folder(path, length);
	folder.erase(folder.find_last_of(L"\\/") + 1);
	const std::string name = dllName(stem, major);
	// Widening byte by byte is enough, because the name is made of ASCII letters, a dash, digits
	// and ".dll".
	const std::wstring full = folder + std::wstring(name.begin(), name.end());
	// The flag makes Windows look for the library's own dependencies in its folder, where avformat
	// finds the avcodec and avutil beside it.
	return LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
bool alreadyLoaded(const char *stem, unsigned major)
{
	return GetModuleHandleA(dllName(stem, major).c_str()) != nullptr;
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
	// RTLD_NOW resolves every function at once, so a library with unmet dependencies fails here
	// and not in the middle of decoding.
	return dlopen(soname(stem, major).c_str(), RTLD_NOW | RTLD_LOCAL);
}
bool alreadyLoaded(const char *stem, unsigned major)
{
	// RTLD_NOLOAD gives a handle only when the library is already resident. That handle still
	// counts as a reference, hence the dlclose.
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

// The layout of this build for a libavformat major, or null.
const FfmpegLayout *layoutFor(unsigned major)
{
	// The table ends with a null entry.
	for (const FfmpegLayout *const *layout = kFfmpegLayouts; *layout; layout++)
		if ((*layout)->formatMajor == major)
			return *layout;
	return nullptr;
}

// Majors looked for among the loaded libraries: any the host may have, known to this build or not.
constexpr unsigned kFirstMajor = 55;
constexpr unsigned kLastMajor = 120;

template <typename F>
bool bind(Library lib, const char *name, F &slot, std::string &why)
{
	// Only the first missing name is kept in why. Binding carries on after it, and loadFfmpeg
	// tests why once at the end instead of each result.
	slot = reinterpret_cast<F>(symbol(lib, name));
	if (!slot && why.empty())
		why = std::string("FFmpeg has no ") + name;
	return slot != nullptr;
}

// The libraries are the release the layout was compiled for, and lay their structures out as it says:
// what FFmpeg's own functions write is read back through the layout. An empty string when they agree.
std::string checkLayout(const Ffmpeg &f)
{
	const FfmpegLayout &l = *f.layout;
	// FFmpeg packs a version as major, minor and micro in 16, 8 and 8 bits: 61.7.100 is 0x3D0764,
	// and the shift leaves 61.
	const unsigned format = f.avformat_version() >> 16, codec = f.avcodec_version() >> 16,
		       util = f.avutil_version() >> 16;
	if (format != l.formatMajor || codec != l.codecMajor || util != l.utilMajor)
		return "FFmpeg's libraries are of mixed releases";
	bool ok = true;
	if (void *context = f.avformat_alloc_context()) {
		// Three fields read through the layout are held against what FFmpeg itself reports: the
		// class pointer, the probesize option fetched by name, and the stream count, which is 0 in
		// a fresh context. A field at another offset would otherwise be read as garbage much
		// later, in the middle of a file.
		int64_t probe = -1;
		ok = l.formatClass(context) == f.avformat_get_class() &&
		     f.av_opt_get_int(context, "probesize", 0, &probe) >= 0 && probe == l.probeSize(context) &&
		     l.streamCount(context) == 0;
		f.avformat_close_input(&context);
	} else {
		ok = false;
	}
	// Here the test runs the other way: FFmpeg writes the sample rate by its option name "ar", and
	// the layout has to read the same 44100 back.
	if (void *context = ok ? f.avcodec_alloc_context3(nullptr) : nullptr) {
		ok = l.codecContextClass(context) == f.avcodec_get_class() &&
		     f.av_opt_set_int(context, "ar", 44100, 0) >= 0 && l.codecContextRate(context) == 44100;
		f.avcodec_free_context(&context);
	}
	return ok ? std::string()
		  : "FFmpeg " + std::to_string(format) + "'s structures are not laid out as its headers say";
}

Ffmpeg loadFfmpeg()
{
	Ffmpeg f;
	// The release the host has loaded (another one beside it would be a second FFmpeg in the process),
	// else the newest one installed that this build has a layout for.
	unsigned chosen = 0;
	// Counts down, so with majors 58 and 60 both loaded, 60 is chosen. Zero means that the host
	// has none loaded.
	for (unsigned major = kLastMajor; major >= kFirstMajor && !chosen; major--)
		if (alreadyLoaded("avformat", major))
			chosen = major;
	if (chosen && !layoutFor(chosen)) {
		f.why = "FFmpeg's libavformat " + std::to_string(chosen) + " is not a release this build knows";
		return f;
	}
	Library format = nullptr, codec = nullptr, util = nullptr;
	// A release counts only when all three of its libraries are found; otherwise format goes back
	// to null and the loop moves on. With nothing loaded by the host, the order of the table
	// decides which release is tried first.
	for (const FfmpegLayout *const *candidate = kFfmpegLayouts; *candidate && !format; candidate++) {
		const FfmpegLayout *layout = *candidate;
		if (chosen && layout->formatMajor != chosen)
			continue;
		format = findLibrary("avformat", layout->formatMajor);
		codec = format ? findLibrary("avcodec", layout->codecMajor) : nullptr;
		util = codec ? findLibrary("avutil", layout->utilMajor) : nullptr;
		if (util)
			f.layout = layout;
		else
			format = nullptr;
	}
	if (!f.layout) {
		f.why = kFfmpegLayouts[0] ? "no FFmpeg libraries of a release this build knows found"
					  : "this build knows no FFmpeg release";
		return f;
	}
	// An alias of f.why, so the reason for a failed bind or layout check travels back in the
	// returned object.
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
	bind(format, "avformat_get_class", f.avformat_get_class, why);
	bind(codec, "avcodec_version", f.avcodec_version, why);
	bind(codec, "avcodec_alloc_context3", f.avcodec_alloc_context3, why);
	bind(codec, "avcodec_parameters_to_context", f.avcodec_parameters_to_context, why);
	bind(codec, "avcodec_open2", f.avcodec_open2, why);
	bind(codec, "avcodec_send_packet", f.avcodec_send_packet, why);
	bind(codec, "avcodec_receive_frame", f.avcodec_receive_frame, why);
	bind(codec, "avcodec_free_context", f.avcodec_free_context, why);
	bind(codec, "avcodec_get_class", f.avcodec_get_class, why);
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
	bind(util, "av_opt_set_int", f.av_opt_set_int, why);
	bind(util, "av_dict_set", f.av_dict_set, why);
	bind(util, "av_dict_free", f.av_dict_free, why);
	if (!why.empty())
		return f;
	// This calls through the pointers just bound, so it has to wait until the test above has shown
	// that none is null.
	why = checkLayout(f);
	f.ok = why.empty();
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

// All that one open file needs, owned here and freed together, which lets open() return early with
// a half-built one. FFmpeg keeps the address of this object as the callbacks' opaque pointer, so
// it has to stay at one place on the heap; a copy would also free everything twice.
struct AudioDecoder::State
{
	OpenedFile file;
	// Where the next readPacket starts. FFmpeg's own position is usually behind it, by what still
	// lies unread in its buffer.
	uint64_t position = 0;
	void *io = nullptr;
	void *format = nullptr;
	void *codec = nullptr;
	void *packet = nullptr;
	void *frame = nullptr;
	int stream = -1;
	// Set once the demuxer gives no more packets, while the decoder may still hold frames.
	bool draining = false;
	bool ended = false;
	int failedInARow = 0; // decoding errors since the last frame

	// The null tests are for a State that open() gave up on halfway. The format context goes
	// before the I/O context because it points to it.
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
		// avio_context_free does not release the buffer, and the pointer to it is read from the
		// context, so the buffer has to go first.
		if (io) {
			// The context may have replaced its buffer; the one it holds now is ours to free.
			f.av_free(f.layout->ioBuffer(io));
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
	// FFmpeg expects its own end-of-file code from a read callback, not a count of 0.
	if (got == 0)
		return ffmpeg().layout->errorEof;
	state->position += static_cast<uint64_t>(got);
	return static_cast<int>(got);
}

int64_t seekPacket(void *opaque, int64_t offset, int whence)
{
	auto *state = static_cast<AudioDecoder::State *>(opaque);
	const int64_t size = static_cast<int64_t>(state->file.size());
	const FfmpegLayout &l = *ffmpeg().layout;
	// FFmpeg may add this flag to any whence; left in, it would make the comparisons below fail.
	whence &= ~l.seekForce;
	// A question, not a move: FFmpeg wants the file's size, and the position stays.
	if (whence == l.seekSize)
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
	// In a file of 1000 bytes, SEEK_END with -128 goes to 872. A target past the end is accepted;
	// only one before the start is refused.
	if (target < 0)
		return -EINVAL;
	state->position = static_cast<uint64_t>(target);
	return target;
}

// Interleaves the frame's planes (or copies its one interleaved buffer) into out, converting each sample.
template <typename T, typename Convert>
void interleave(uint8_t *const *data, bool planar, int channels, int n, float *out, Convert convert)
{
	if (!planar) {
		// An interleaved frame keeps all channels in data[0], so n samples per channel make n *
		// channels values in a row.
		const T *in = reinterpret_cast<const T *>(data[0]);
		const size_t count = static_cast<size_t>(n) * static_cast<size_t>(channels);
		for (size_t i = 0; i < count; i++)
			out[i] = convert(in[i]);
		return;
	}
	// Each plane holds one channel, written at every channels-th place: with two channels and n =
	// 3, plane 1 fills out[1], out[3] and out[5]. The caller provides room for n * channels
	// floats.
	for (int c = 0; c < channels; c++) {
		const T *in = reinterpret_cast<const T *>(data[c]);
		float *o = out + c;
		for (int i = 0; i < n; i++, o += channels)
			*o = convert(in[i]);
	}
}

// False for a sample format we do not know.
bool convertFrame(const FfmpegLayout &l, const void *frame, int channels, int n, float *out)
{
	int planar = 0;
	const FfmpegSampleKind kind = l.frameKind(frame, &planar);
	uint8_t *const *data = l.frameData(frame);
	switch (kind) {
	case FFMPEG_SAMPLES_U8:
		// Unsigned samples have their silence at 128: 0 becomes -1, 128 becomes 0 and 255 about
		// 0.992.
		interleave<uint8_t>(data, planar, channels, n, out,
				    [](uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; });
		return true;
	case FFMPEG_SAMPLES_S16:
		// -32768 becomes -1 and 16384 becomes 0.5; the largest value, 32767, stays just below 1.
		interleave<int16_t>(data, planar, channels, n, out,
				    [](int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
		return true;
	case FFMPEG_SAMPLES_S32:
		// A double holds every 32-bit integer exactly, so rounding happens once, in the cast to
		// float: 2147483647 comes out as exactly 1.
		interleave<int32_t>(data, planar, channels, n, out, [](int32_t v) {
			return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
		});
		return true;
	case FFMPEG_SAMPLES_FLOAT:
		// Float samples pass unchanged, so peaks beyond 1 are not clipped here.
		interleave<float>(data, planar, channels, n, out, [](float v) { return v; });
		return true;
	case FFMPEG_SAMPLES_DOUBLE:
		interleave<double>(data, planar, channels, n, out, [](double v) { return static_cast<float>(v); });
		return true;
	case FFMPEG_SAMPLES_S64:
		interleave<int64_t>(data, planar, channels, n, out, [](int64_t v) {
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
	// The first call in the process may load the libraries and so take a while. The reason is
	// written only on failure, and why may be null.
	const Ffmpeg &f = ffmpeg();
	if (!f.ok && why)
		*why = f.why;
	return f.ok;
}

bool AudioDecoder::open(const std::string &path, std::string &error)
{
	// The old file goes first, and state_ is set again only when everything has succeeded. After a
	// failed open, read() therefore returns false, while the sample rate and channel count keep
	// their former values.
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
	// It has to come from av_malloc, because FFmpeg may free this buffer and put another in its
	// place.
	auto *buffer = static_cast<unsigned char *>(f.av_malloc(kBufferSize));
	if (!buffer) {
		error = "out of memory";
		return false;
	}
	// The state's address stays valid when the unique_ptr is moved into state_ later, as the
	// object itself does not move. Zero and the null callback make the context read-only.
	state->io = f.avio_alloc_context(buffer, kBufferSize, 0, state.get(), readPacket, nullptr, seekPacket);
	if (!state->io) {
		// With no context to hold it, the State's destructor cannot find the buffer, so it is
		// freed by hand.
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
	const FfmpegLayout &l = *f.layout;
	l.setIo(state->format, state->io);
	void *options = nullptr;
	f.av_dict_set(&options, "format_whitelist", kAudioFormats, 0);
	f.av_dict_set(&options, "protocol_whitelist", "none", 0);
	const int opened = f.avformat_open_input(&state->format, path.c_str(), nullptr, &options);
	// Needed on success and on failure: the open leaves the entries it did not use in the
	// dictionary.
	f.av_dict_free(&options);
	if (opened < 0) {
		state->format = nullptr; // freed by the failed open
		error = "not a format FFmpeg reads";
		return false;
	}
	// Some containers say little in their header, so FFmpeg reads and may decode a few packets to
	// learn the rate and channels. It keeps those packets, and av_read_frame hands them out later,
	// so no sound is lost at the start.
	if (f.avformat_find_stream_info(state->format, nullptr) < 0) {
		error = "no stream information";
		return false;
	}
	const void *decoder = nullptr;
	state->stream = f.av_find_best_stream(state->format, l.mediaTypeAudio, -1, -1, &decoder, 0);
	if (state->stream < 0 || !decoder) {
		error = "no audio stream FFmpeg can decode";
		return false;
	}
	// The stream's parameters, taken only when they are the audio of the decoder FFmpeg chose.
	const void *parameters = l.streamParameters(state->format, state->stream);
	if (!parameters || l.parametersType(parameters) != l.mediaTypeAudio ||
	    l.parametersCodec(parameters) != l.codecId(decoder)) {
		error = "no audio stream FFmpeg can decode";
		return false;
	}
	state->codec = f.avcodec_alloc_context3(decoder);
	// The parameters have to be in the context before avcodec_open2, which sets the decoder up
	// from them. The order of the tests ensures that, and a null context is never passed on.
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
	const int64_t rate = l.codecContextRate(state->codec);
	const int channels = l.parametersChannels(parameters);
	// With 1 to 64 channels, the product of samples and channels in read() has a small, positive
	// factor.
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
	// True brings one frame with at least one sample per channel. False with an empty error is the
	// end, or no open file; false with a text is a failure. The text comes once: the next call
	// clears it and finds ended set.
	error.clear();
	interleaved.clear();
	if (!state_ || state_->ended)
		return false;
	const Ffmpeg &f = ffmpeg();
	State &st = *state_;
	// Frames are asked for first, and a packet is fed only when the decoder says it needs one,
	// because one packet may yield several frames or none. Sending before the decoder is emptied
	// could be refused, and that packet would be lost.
	for (;;) {
		const int got = f.avcodec_receive_frame(st.codec, st.frame);
		if (got >= 0) {
			// A stream whose channels change on the way is not followed.
			const FfmpegLayout &l = *f.layout;
			if (l.frameChannels(st.frame) != channels_) {
				f.av_frame_unref(st.frame);
				error = "the channels changed";
				st.ended = true;
				return false;
			}
			st.failedInARow = 0;
			const int n = l.frameSamples(st.frame);
			// A stereo frame of 1024 samples takes 2048 floats; a negative count is treated as 0.
			interleaved.resize(static_cast<size_t>(std::max(n, 0)) * static_cast<size_t>(channels_));
			// An empty frame counts as converted without its data being touched, and the loop then
			// goes on to the next one.
			const bool converted = n <= 0 || convertFrame(l, st.frame, channels_, n, interleaved.data());
			// Only now, since the unref may release the planes that the conversion read from.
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
		// The decoder has been told that the input is over and has handed out its last frame.
		if (got == f.layout->errorEof) {
			st.ended = true;
			return false;
		}
		if (got != f.layout->errorAgain) {
			// A damaged packet (a WAV's partial last block, a broken frame) is passed over, as FFmpeg's own
			// tools do; a decoder that fails on and on is given up.
			if (++st.failedInARow > kMaxFailuresInARow) {
				error = "the decoder failed";
				st.ended = true;
				return false;
			}
			continue;
		}
		// No more input will come, so a decoder that still asks for some would keep this loop
		// running forever.
		if (st.draining) {
			st.ended = true;
			return false;
		}
		// The decoder wants input.
		const int read = f.av_read_frame(st.format, st.packet);
		// A read error is treated like the end of the file. The null packet tells the decoder to
		// give out the frames it still holds back, which the next rounds collect.
		if (read < 0) {
			st.draining = true;
			f.avcodec_send_packet(st.codec, nullptr);
			continue;
		}
		// Packets of other streams, such as a cover picture, are dropped here.
		if (f.layout->packetStream(st.packet) == st.stream)
			f.avcodec_send_packet(st.codec, st.packet); // a damaged packet is skipped
		// Each packet read holds a reference that has to be given back, whether it was sent or
		// not; the decoder keeps its own to what it still needs.
		f.av_packet_unref(st.packet);
	}
}
