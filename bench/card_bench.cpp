// The cost of the built-in card in real libobs at 60 fps: the time to draw one frame of it (drawn
// offscreen, the GPU work finished by a flush and a one-pixel read-back), against an image source of the
// same size drawn the same way in the same run; then every frame around a track change, and the longest
// gap between two video ticks meanwhile (the card's text and cover change on the video thread), against
// as many frames of the image source paced the same way.
//
//   card-bench [FRAMES] [--long-tags]
// --long-tags: every track's artist tag is a megabyte long (a crafted file), to see that the card's text
// changes stay as cheap as an ordinary title's.
// VESPER_MODULE=path/to/vesper-music-view.so measures another build of the module.

#include "bench_host.h"
#include "host/obs_host.h"
#include "support/fixtures.h"

#include <graphics/graphics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Ticks
{
	std::mutex mutex;
	Clock::time_point last;
	double longestMs = 0;
	void reset()
	{
		std::lock_guard<std::mutex> lock(mutex);
		last = {};
		longestMs = 0;
	}
};

void onTick(void *param, float)
{
	auto *ticks = static_cast<Ticks *>(param);
	std::lock_guard<std::mutex> lock(ticks->mutex);
	const auto now = Clock::now();
	if (ticks->last != Clock::time_point())
		ticks->longestMs = std::max(ticks->longestMs,
					    std::chrono::duration<double, std::milli>(now - ticks->last).count());
	ticks->last = now;
}

// One frame of the source, drawn offscreen and finished (a one-pixel picture of it is read back, which
// waits for the drawing); its time in milliseconds.
double drawFrame(obs_source_t *source, gs_texrender_t *target, gs_texrender_t *pixel, gs_stagesurf_t *stage)
{
	const uint32_t w = obs_source_get_width(source), h = obs_source_get_height(source);
	obs_enter_graphics();
	const auto start = Clock::now();
	gs_texrender_reset(target);
	if (gs_texrender_begin(target, w, h)) {
		vec4 clear;
		vec4_zero(&clear);
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		gs_ortho(0.0f, static_cast<float>(w), 0.0f, static_cast<float>(h), -100.0f, 100.0f);
		obs_source_video_render(source);
		gs_texrender_end(target);
	}
	gs_texrender_reset(pixel);
	if (gs_texrender_begin(pixel, 1, 1)) {
		gs_ortho(0.0f, 1.0f, 0.0f, 1.0f, -100.0f, 100.0f);
		gs_effect_t *effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
		gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), gs_texrender_get_texture(target));
		while (gs_effect_loop(effect, "Draw"))
			gs_draw_sprite(gs_texrender_get_texture(target), 0, 1, 1);
		gs_texrender_end(pixel);
	}
	gs_stage_texture(stage, gs_texrender_get_texture(pixel));
	uint8_t *data = nullptr;
	uint32_t stride = 0;
	if (gs_stagesurface_map(stage, &data, &stride))
		gs_stagesurface_unmap(stage);
	const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
	obs_leave_graphics();
	return ms;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	int frames = 600;
	bool longTags = false;
	for (int i = 1; i < argc; i++) {
		if (std::string(argv[i]) == "--long-tags")
			longTags = true;
		else
			frames = std::atoi(argv[i]);
	}
	fixtures::TempDir dir;
	std::string metadata;
	if (longTags) {
		// ffmpeg takes a tag this long from a metadata file only (a command line's argument is shorter).
		std::ofstream(dir / "meta.txt") << ";FFMETADATA1\nartist=" << std::string(1 << 20, 'A') << "\n";
		metadata = " -i '" + (dir / "meta.txt").string() + "' -map_metadata 1";
	}
	// Three tracks of three albums, each with a large cover.
	for (int i = 1; i <= 3; i++) {
		const auto album = dir / ("Album " + std::to_string(i));
		std::filesystem::create_directories(album);
		const auto track = album / ("Track " + std::to_string(i) + ".flac");
		fixtures::run("ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(220 * i) +
			      ":duration=30:sample_rate=48000" + metadata + " -ac 2 '" + track.string() + "'");
		fixtures::run("ffmpeg -v error -y -f lavfi -i testsrc2=s=1200x1200 -frames:v 1 '" +
			      (album / "cover.jpg").string() + "'");
	}
	fixtures::run("ffmpeg -v error -y -f lavfi -i testsrc2=s=1000x250 -frames:v 1 '" +
		      (dir / "still.png").string() + "'");

	host::VirtualDisplay display;
	host::Options options;
	options.width = 1280;
	options.height = 720;
	options.fps = 60;
	options.modules.push_back({VESPER_FFMPEG_MODULE, VESPER_FFMPEG_DATA});
	options.modules.push_back({VESPER_TEXT_MODULE, VESPER_TEXT_DATA});
	options.modules.push_back({VESPER_IMAGE_MODULE, VESPER_IMAGE_DATA});
	options.modules.push_back(benchlib::moduleUnderTest());
	host::ObsHost obs(options);
	if (!obs.ok()) {
		std::fprintf(stderr, "%s\n", obs.error().c_str());
		return 1;
	}

	obs_data_t *settings = host::playlistSettings({dir.path().string()});
	obs_data_set_string(settings, "card", "builtin");
	obs_data_set_bool(settings, "shuffle", false);
	obs_data_set_string(settings, "playback_behavior", "always_play");
	obs_source_t *card = obs_source_create("vesper_music_view", "card", settings, nullptr);
	obs_data_release(settings);
	settings = obs_data_create();
	obs_data_set_string(settings, "file", (dir / "still.png").string().c_str());
	obs_source_t *image = obs_source_create("image_source", "image", settings, nullptr);
	obs_data_release(settings);
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	obs_source_media_play_pause(card, false);
	std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // playing, cover decoded, faded in

	obs_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	gs_texrender_t *pixel = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	gs_stagesurf_t *stage = gs_stagesurface_create(1, 1, GS_RGBA);
	obs_leave_graphics();

	std::printf("One 1000x250 frame drawn offscreen and finished, %d frames per run, runs alternating:\n", frames);
	std::vector<double> cardMedians, imageMedians;
	for (int round = 0; round < 3; round++) {
		std::vector<double> c, i;
		for (int f = 0; f < frames; f++) {
			c.push_back(drawFrame(card, target, pixel, stage));
			i.push_back(drawFrame(image, target, pixel, stage));
		}
		cardMedians.push_back(median(c));
		imageMedians.push_back(median(i));
		std::printf("  round %d: card median %.3f ms (max %.3f), image source median %.3f ms (max %.3f)\n",
			    round + 1, median(c), *std::max_element(c.begin(), c.end()), median(i),
			    *std::max_element(i.begin(), i.end()));
	}
	std::printf("ratio card / image source: %.2f (medians of the rounds' medians)\n",
		    median(cardMedians) / median(imageMedians));

	// Frames paced at 60 fps share the machine with the host's own frames: the image source, drawn the
	// same way, is the reference for the frames around a track change.
	auto pacedFrames = [&](obs_source_t *source) {
		std::vector<double> frames;
		const auto start = Clock::now();
		for (int f = 0; f < 60; f++) {
			frames.push_back(drawFrame(source, target, pixel, stage));
			std::this_thread::sleep_until(start + std::chrono::microseconds(16667 * (f + 1)));
		}
		return frames;
	};
	Ticks ticks;
	obs_add_tick_callback(onTick, &ticks);
	{
		ticks.reset();
		pacedFrames(card);
		std::lock_guard<std::mutex> lock(ticks.mutex);
		std::printf("Idle: longest tick gap %.1f ms over 60 frames%s\n", ticks.longestMs,
			    longTags ? " (artist tags of 1 MB)" : "");
	}
	std::printf("Track changes (next), each followed by 60 frames at 60 fps; then 60 of the image source:\n");
	for (int change = 0; change < 5; change++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		ticks.reset();
		obs_source_media_next(card);
		const std::vector<double> around = pacedFrames(card);
		double gap;
		{
			std::lock_guard<std::mutex> lock(ticks.mutex);
			gap = ticks.longestMs;
		}
		const std::vector<double> reference = pacedFrames(image);
		std::printf(
			"  change %d: card longest %.3f ms, median %.3f ms (longest tick gap %.1f ms); image source "
			"longest %.3f ms, median %.3f ms\n",
			change + 1, *std::max_element(around.begin(), around.end()), median(around), gap,
			*std::max_element(reference.begin(), reference.end()), median(reference));
	}
	obs_remove_tick_callback(onTick, &ticks);

	obs_enter_graphics();
	gs_stagesurface_destroy(stage);
	gs_texrender_destroy(pixel);
	gs_texrender_destroy(target);
	obs_leave_graphics();
	obs_source_release(card);
	obs_source_release(image);
	obs_wait_for_destroy_queue();
	return 0;
}
