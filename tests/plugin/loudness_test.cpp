#include "plugin_fixture.h"

#include "support/loudness_meter.h"

#include <cmath>
#include <deque>
#include <map>

using namespace plugintest;
namespace fs = std::filesystem;

namespace {

// What a source (or its child) sent, packet by packet, cut into parts by the test as the tracks change.
struct Recorder
{
	std::mutex mutex;
	std::atomic<int> part{0};
	std::map<int, std::vector<float>> parts;        // interleaved stereo
	std::map<uint64_t, std::vector<float>> packets; // by timestamp: first channel
	bool keepPackets = false;

	static void take(void *param, obs_source_t *, const struct audio_data *audio, bool muted)
	{
		auto *r = static_cast<Recorder *>(param);
		if (muted || !audio->data[0])
			return;
		const auto *l = reinterpret_cast<const float *>(audio->data[0]);
		const auto *rr = reinterpret_cast<const float *>(audio->data[1] ? audio->data[1] : audio->data[0]);
		std::lock_guard<std::mutex> lock(r->mutex);
		std::vector<float> &out = r->parts[r->part.load()];
		for (uint32_t i = 0; i < audio->frames; i++) {
			out.push_back(l[i]);
			out.push_back(rr[i]);
		}
		if (r->keepPackets)
			r->packets[audio->timestamp].assign(l, l + audio->frames);
	}

	// A filter that records what a media child decodes. It must run before the module's own filter,
	// which keeps the child's sound from the host (and so from capture callbacks on the child).
	static void registerChildFilter()
	{
		obs_source_info info = {};
		info.id = "test_child_recorder";
		info.type = OBS_SOURCE_TYPE_FILTER;
		info.output_flags = OBS_SOURCE_AUDIO;
		info.get_name = [](void *) { return "test child recorder"; };
		info.create = [](obs_data_t *settings, obs_source_t *) -> void * {
			return reinterpret_cast<Recorder *>(
				static_cast<intptr_t>(obs_data_get_int(settings, "recorder")));
		};
		info.destroy = [](void *) {};
		info.filter_audio = [](void *data, obs_audio_data *audio) {
			audio_data copy = {};
			std::copy(std::begin(audio->data), std::end(audio->data), std::begin(copy.data));
			copy.frames = audio->frames;
			copy.timestamp = audio->timestamp;
			take(data, nullptr, &copy, false);
			return audio;
		};
		obs_register_source(&info);
	}
};

enum class Tags
{
	None,
	ReplayGain, // REPLAYGAIN_TRACK_GAIN and _PEAK
	R128        // Opus: R128_TRACK_GAIN
};

// A 440 Hz tone of `seconds` brought to `lufs` as the independent meter reads it (made, measured, made
// again with the difference), in the format the extension names, with tags that tell the truth about it.
// Returns the meter's final reading.
meter::Reading toneAt(const fs::path &file, double lufs, double seconds = 5.0, Tags tags = Tags::None)
{
	fs::create_directories(file.parent_path());
	auto make = [&](double volumeDb, const std::string &metadata) {
		char volume[32];
		std::snprintf(volume, sizeof volume, "%.3f", volumeDb);
		fixtures::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
			      std::to_string(seconds) + " -af 'volume=0.5,volume=" + volume + "dB' -ac 2 " +
			      meter::codecFor(file.extension().string()) + " " + metadata + " '" +
			      fixtures::shellPath(file) + "'");
	};
	make(0, "");
	const double volume = lufs - meter::ebur128(file).lufs;
	make(volume, "");
	const meter::Reading truth = meter::ebur128(file);
	char metadata[200] = "";
	if (tags == Tags::ReplayGain)
		std::snprintf(metadata, sizeof metadata,
			      "-metadata REPLAYGAIN_TRACK_GAIN='%.2f dB' -metadata REPLAYGAIN_TRACK_PEAK=%.6f",
			      -18 - truth.lufs, std::pow(10, truth.truePeakDb / 20));
	else if (tags == Tags::R128)
		std::snprintf(metadata, sizeof metadata, "-metadata R128_TRACK_GAIN=%ld",
			      std::lround((-23 - truth.lufs) * 256));
	if (*metadata)
		make(volume, metadata); // the same audio again, tagged
	return truth;
}

double peakOf(const std::vector<float> &samples)
{
	float peak = 0;
	for (float v : samples)
		peak = std::max(peak, std::fabs(v));
	return peak;
}

class Loudness : public PluginTest
{
protected:
	void SetUp() override
	{
		HostSetup setup;
		setup.media = false;
		setup.realFfmpeg = true;
		startHost(setup);
	}
	void TearDown() override
	{
		if (obs) {
			obs_set_output_source(0, nullptr);
			for (auto &[source, recorder] : taps)
				obs_source_remove_audio_capture_callback(source, Recorder::take, recorder);
			for (auto &[child, filter] : childFilters) {
				obs_source_filter_remove(child, filter);
				obs_source_release(filter);
			}
		}
		PluginTest::TearDown();
	}

	// A source of the folder in the mode given, not shown yet, recorded from its own audio.
	obs_source_t *makeSource(const fs::path &folder, const char *mode, Recorder &rec)
	{
		obs_data_t *settings = settingsFor({fixtures::u8(folder)}, false, false);
		obs_data_set_string(settings, "loudness", mode);
		obs_source_t *source = createSource(settings);
		obs_source_add_audio_capture_callback(source, Recorder::take, &rec);
		taps.emplace_back(source, &rec);
		return source;
	}

	std::string loudness(obs_source_t *source) { return request(source, "GET", "/api/loudness"); }

	std::string childFile(obs_source_t *source)
	{
		obs_data_t *settings = obs_source_get_settings(childrenOf(source).media);
		const std::string file = obs_data_get_string(settings, "local_file");
		obs_data_release(settings);
		return file;
	}

	// Shows the source and records it to its end, a part per track.
	void playThrough(obs_source_t *source, Recorder &rec, int tracks)
	{
		obs_set_output_source(0, source);
		std::string file;
		ASSERT_TRUE(waitFor([&] { return obs_source_media_get_state(source) == OBS_MEDIA_STATE_PLAYING; }));
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8 * tracks);
		auto over = [&] {
			const obs_media_state state = obs_source_media_get_state(source);
			return state == OBS_MEDIA_STATE_ENDED || state == OBS_MEDIA_STATE_STOPPED;
		};
		while (std::chrono::steady_clock::now() < end && !over()) {
			const std::string now = childFile(source);
			if (now != file) {
				if (!file.empty())
					rec.part++;
				file = now;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		EXPECT_TRUE(over()) << "the playlist ends";
		obs_set_output_source(0, nullptr);
		EXPECT_EQ(rec.part.load(), tracks - 1);
	}

	// The meter's reading of one recorded part, less 0.2 s at each end (where a part may hold a moment
	// of its neighbour).
	meter::Reading measurePart(Recorder &rec, int part)
	{
		std::vector<float> samples;
		{
			std::lock_guard<std::mutex> lock(rec.mutex);
			samples = rec.parts[part];
		}
		const size_t trim = 2 * 9600;
		if (samples.size() > 3 * trim)
			samples = std::vector<float>(samples.begin() + trim, samples.end() - trim);
		const fs::path wav = dir.path() / ("part" + std::to_string(part) + ".wav");
		meter::writeWav(wav, samples, 2, 48000);
		return meter::ebur128(wav);
	}

	fixtures::TempDir dir;
	std::vector<std::pair<obs_source_t *, Recorder *>> taps;
	// Recorders live as long as the test's sources may still call them (until TearDown unhooks them).
	std::deque<Recorder> recorders;
	Recorder &recorder() { return recorders.emplace_back(); }

	void recordChild(obs_source_t *child, Recorder &rec)
	{
		Recorder::registerChildFilter();
		obs_data_t *settings = obs_data_create();
		obs_data_set_int(settings, "recorder", static_cast<long long>(reinterpret_cast<intptr_t>(&rec)));
		obs_source_t *filter = obs_source_create_private("test_child_recorder", "recorder", settings);
		obs_data_release(settings);
		ASSERT_NE(filter, nullptr);
		obs_source_filter_add(child, filter);
		obs_source_filter_set_order(child, filter, OBS_ORDER_MOVE_TOP); // the host runs the top one first
		childFilters.emplace_back(child, filter);
	}
	std::vector<std::pair<obs_source_t *, obs_source_t *>> childFilters;
};

// Three tracks at -30, -20 and -10 LUFS: one whose ReplayGain tags tell the truth, one with no tags
// (measured), one Opus with R128 tags. "Even per track" plays each at -18 LUFS, as an independent meter
// reads the source's own audio, with no sample above -1 dBFS.
TEST_F(Loudness, EvenPerTrackBringsEveryTrackToTheTarget)
{
	const fs::path folder = dir.path() / "Mixed";
	toneAt(folder / "a quiet.flac", -30, 5, Tags::ReplayGain);
	toneAt(folder / "b middle.mp3", -20);
	toneAt(folder / "c loud.opus", -10, 5, Tags::R128);
	Recorder &rec = recorder();
	obs_source_t *source = makeSource(folder, "track", rec);
	ASSERT_TRUE(waitFor([&] { return jsonHas(loudness(source), "\"known\":3"); }, 20000)) << loudness(source);
	// The untagged track, and the Opus one for its peak (R128 gives none).
	EXPECT_TRUE(jsonHas(loudness(source), "\"measured\":2")) << loudness(source);
	EXPECT_TRUE(jsonHas(loudness(source), "\"mode\":\"track\"")) << loudness(source);
	playThrough(source, rec, 3);
	for (int part = 0; part < 3; part++) {
		const meter::Reading r = measurePart(rec, part);
		EXPECT_NEAR(r.lufs, -18, 1.0) << "track " << part;
		std::lock_guard<std::mutex> lock(rec.mutex);
		EXPECT_LE(peakOf(rec.parts[part]), std::pow(10, -1 / 20.0)) << "track " << part;
		RecordProperty("track" + std::to_string(part) + "_lufs", std::to_string(r.lufs));
	}
	// The loud track comes right after one played 10 dB up: its first sound is at its own gain, not the
	// last track's (its first 0.1 s peaks no higher than a steady moment of it, give or take its onset).
	std::lock_guard<std::mutex> lock(rec.mutex);
	const std::vector<float> &loud = rec.parts[2];
	ASSERT_GT(loud.size(), 2u * 48000 * 3);
	const double start = peakOf(std::vector<float>(loud.begin(), loud.begin() + 9600));
	const double steady = peakOf(std::vector<float>(loud.begin() + 96000, loud.begin() + 192000));
	EXPECT_LT(start, steady * 1.5) << "start " << start << ", steady " << steady;
	RecordProperty("loud_start_over_steady", std::to_string(start / steady));
}

// Every kind of file the source plays, untagged and each at another level, measured and evened out.
TEST_F(Loudness, EveryFormatIsMeasuredAndEvened)
{
	const fs::path folder = dir.path() / "Seven";
	const std::vector<std::string> kinds = {".mp3", ".flac", ".ogg", ".opus", ".m4a", ".wav", ".aac"};
	for (size_t i = 0; i < kinds.size(); i++)
		toneAt(folder / (std::to_string(i) + kinds[i]), -28 + 3.0 * static_cast<double>(i), 3);
	Recorder &rec = recorder();
	obs_source_t *source = makeSource(folder, "track", rec);
	ASSERT_TRUE(waitFor([&] { return jsonHas(loudness(source), "\"measured\":7"); }, 30000)) << loudness(source);
	playThrough(source, rec, 7);
	for (int part = 0; part < 7; part++) {
		const meter::Reading r = measurePart(rec, part);
		EXPECT_NEAR(r.lufs, -18, 1.0) << kinds[part];
		std::lock_guard<std::mutex> lock(rec.mutex);
		EXPECT_LE(peakOf(rec.parts[part]), std::pow(10, -1 / 20.0)) << kinds[part];
		RecordProperty(kinds[part].substr(1) + "_lufs", std::to_string(r.lufs));
	}
}

// Album mode keeps the difference between two tracks of one album (measured, no tags); per track would
// even it out.
TEST_F(Loudness, EvenPerAlbumKeepsTheDifferenceWithinAnAlbum)
{
	const fs::path folder = dir.path() / "Album";
	const meter::Reading a = toneAt(folder / "1.ogg", -26, 4);
	const meter::Reading b = toneAt(folder / "2.m4a", -16, 4);
	Recorder &rec = recorder();
	obs_source_t *source = makeSource(folder, "album", rec);
	ASSERT_TRUE(waitFor([&] { return jsonHas(loudness(source), "\"measured\":2"); }, 20000)) << loudness(source);
	EXPECT_TRUE(jsonHas(loudness(source), "\"album\":true")) << loudness(source);
	playThrough(source, rec, 2);
	const meter::Reading ra = measurePart(rec, 0), rb = measurePart(rec, 1);
	EXPECT_NEAR(rb.lufs - ra.lufs, b.lufs - a.lufs, 0.5);
	EXPECT_LT(std::fabs(rb.lufs - ra.lufs), 10.5);
	EXPECT_GT(std::fabs(rb.lufs - ra.lufs), 9.5);
}

// Off: the source's audio is the child's, sample for sample.
TEST_F(Loudness, OffPassesTheChildsAudioUntouched)
{
	const fs::path folder = dir.path() / "Plain";
	toneAt(folder / "1.wav", -12, 2);
	Recorder &own = recorder(), &child = recorder();
	own.keepPackets = child.keepPackets = true;
	obs_source_t *source = makeSource(folder, "off", own);
	obs_source_t *media = childrenOf(source).media;
	recordChild(media, child);
	playThrough(source, own, 1);
	std::lock_guard<std::mutex> a(own.mutex), b(child.mutex);
	ASSERT_GT(own.packets.size(), 10u); // two seconds of sound
	// The source sends the stream on its own clock: its samples are the child's, in order, none changed.
	std::vector<float> mine, theirs;
	for (const auto &packet : own.packets)
		mine.insert(mine.end(), packet.second.begin(), packet.second.end());
	for (const auto &packet : child.packets)
		theirs.insert(theirs.end(), packet.second.begin(), packet.second.end());
	ASSERT_GT(mine.size(), 48000u);
	const auto start = std::search(theirs.begin(), theirs.end(), mine.begin() + 4800, mine.begin() + 4864);
	ASSERT_NE(start, theirs.end()) << "the child's samples are found in the source's";
	// theirs[i + shift] is mine[i]: compared where both were recorded (the last 10 ms may fade out at a stop).
	const long shift = static_cast<long>(start - theirs.begin()) - 4800;
	const long first = std::max(0L, -shift);
	const long last = std::min(static_cast<long>(mine.size()), static_cast<long>(theirs.size()) - shift) - 480;
	ASSERT_GT(last - first, 48000);
	EXPECT_TRUE(std::equal(mine.begin() + first, mine.begin() + last, theirs.begin() + first + shift));
}

} // namespace
