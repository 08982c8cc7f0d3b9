#pragma once

// OBS's output mix as it comes out of the host (mix 0), with the moment each packet stands for: what the
// plug-in's sound really is, whatever path it took to get there.

#include <obs.h>
#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct MixRecorder
{
	static constexpr double kRate = 48000.0;

	std::mutex mutex;
	std::vector<float> samples, right;                // the first two channels
	std::vector<std::pair<uint64_t, size_t>> packets; // timestamp, index of its first sample
	std::vector<uint64_t> arrivals;                   // when each packet came out of the host's mix
	std::atomic<bool> on{false};

	static void take(void *param, size_t, struct audio_data *audio)
	{
		auto *r = static_cast<MixRecorder *>(param);
		if (!r->on || !audio->data[0])
			return;
		const auto *l = reinterpret_cast<const float *>(audio->data[0]);
		const auto *rr = reinterpret_cast<const float *>(audio->data[1] ? audio->data[1] : audio->data[0]);
		std::lock_guard<std::mutex> lock(r->mutex);
		r->packets.emplace_back(audio->timestamp, r->samples.size());
		r->arrivals.push_back(os_gettime_ns());
		r->samples.insert(r->samples.end(), l, l + audio->frames);
		r->right.insert(r->right.end(), rr, rr + audio->frames);
	}
	void clear()
	{
		std::lock_guard<std::mutex> lock(mutex);
		samples.clear();
		right.clear();
		packets.clear();
		arrivals.clear();
	}
	std::vector<float> copy()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return samples;
	}
	std::vector<float> copyRight()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return right;
	}
	// The moment the sample at `index` is heard.
	uint64_t timeOf(size_t index)
	{
		std::lock_guard<std::mutex> lock(mutex);
		auto it = std::upper_bound(packets.begin(), packets.end(), index,
					   [](size_t i, const std::pair<uint64_t, size_t> &p) { return i < p.second; });
		if (it == packets.begin())
			return 0;
		--it;
		return it->first + static_cast<uint64_t>((index - it->second) * 1e9 / kRate);
	}
	// The sample heard at the moment `ns`, or false when the mix has none there (yet).
	bool indexAt(uint64_t ns, size_t &index)
	{
		std::lock_guard<std::mutex> lock(mutex);
		auto it =
			std::upper_bound(packets.begin(), packets.end(), ns,
					 [](uint64_t t, const std::pair<uint64_t, size_t> &p) { return t < p.first; });
		if (it == packets.begin())
			return false;
		--it;
		const size_t next = it + 1 == packets.end() ? samples.size() : (it + 1)->second;
		index = it->second + static_cast<size_t>(static_cast<double>(ns - it->first) * kRate / 1e9);
		return index < next;
	}
	// When the packet holding the sample at `index` came out of the mix.
	uint64_t arrivalOf(size_t index)
	{
		std::lock_guard<std::mutex> lock(mutex);
		auto it = std::upper_bound(packets.begin(), packets.end(), index,
					   [](size_t i, const std::pair<uint64_t, size_t> &p) { return i < p.second; });
		return it == packets.begin() ? 0 : arrivals[static_cast<size_t>(it - packets.begin()) - 1];
	}
};

// A stereo 32-bit float WAV at 48 kHz, sample by sample from left(i) and right(i): decoded, every
// sample comes out exactly as written.
template <class Left, class Right>
inline void writeWav(const std::filesystem::path &path, size_t frames, Left left, Right right)
{
	auto put16 = [](std::string &out, uint32_t v) {
		out.push_back(static_cast<char>(v & 0xff));
		out.push_back(static_cast<char>((v >> 8) & 0xff));
	};
	auto put32 = [&](std::string &out, uint32_t v) {
		put16(out, v & 0xffff);
		put16(out, v >> 16);
	};
	auto putFloat = [&](std::string &out, double v) {
		const auto f = static_cast<float>(v);
		uint32_t bits = 0;
		std::memcpy(&bits, &f, sizeof(bits));
		put32(out, bits);
	};
	std::string data;
	data.reserve(frames * 8);
	for (size_t i = 0; i < frames; i++) {
		putFloat(data, left(i));
		putFloat(data, right(i));
	}
	std::string out = "RIFF";
	put32(out, static_cast<uint32_t>(36 + data.size()));
	out += "WAVEfmt ";
	put32(out, 16);
	put16(out, 3); // IEEE float
	put16(out, 2);
	put32(out, 48000);
	put32(out, 48000 * 8);
	put16(out, 8);
	put16(out, 32);
	out += "data";
	put32(out, static_cast<uint32_t>(data.size()));
	out += data;
	std::ofstream(path, std::ios::binary) << out;
}
