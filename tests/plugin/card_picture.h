#pragma once

// The source's picture read back pixel by pixel: rendered alone into a texture of its own size, as a
// scene's render would draw it.

#include <obs.h>

#include <graphics/graphics.h>

#include "plugin/card/card_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cardpicture {

struct Picture
{
	uint32_t width = 0, height = 0;
	std::vector<uint8_t> rgba;

	const uint8_t *at(float x, float y) const
	{
		const uint32_t px = std::min(static_cast<uint32_t>(x), width - 1);
		const uint32_t py = std::min(static_cast<uint32_t>(y), height - 1);
		return &rgba[(size_t(py) * width + px) * 4];
	}
	uint8_t alpha(float x, float y) const { return at(x, y)[3]; }
	// Pixels within r whose alpha exceeds `over`.
	long opaqueIn(const CardRect &r, uint8_t over = 0) const
	{
		long n = 0;
		for (float y = r.y; y < r.bottom(); y++)
			for (float x = r.x; x < r.right(); x++)
				n += alpha(x, y) > over;
		return n;
	}
	// Bright pixels within r: text, on the dark card.
	long brightIn(const CardRect &r) const
	{
		long n = 0;
		for (float y = r.y; y < r.bottom(); y++)
			for (float x = r.x; x < r.right(); x++) {
				const uint8_t *p = at(x, y);
				n += p[0] + p[1] + p[2] > 450;
			}
		return n;
	}
	std::vector<uint8_t> region(const CardRect &r) const
	{
		std::vector<uint8_t> out;
		for (float y = r.y; y < r.bottom(); y++)
			for (float x = r.x; x < r.right(); x++)
				out.insert(out.end(), at(x, y), at(x, y) + 4);
		return out;
	}
};

// Renders the source alone into a texture of its own size and reads it back, as a scene's render would
// draw it.
inline Picture render(obs_source_t *source)
{
	Picture p;
	p.width = obs_source_get_width(source);
	p.height = obs_source_get_height(source);
	p.rgba.assign(size_t(p.width) * p.height * 4, 0);
	obs_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	if (gs_texrender_begin(target, p.width, p.height)) {
		vec4 clear;
		vec4_zero(&clear);
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		gs_ortho(0.0f, static_cast<float>(p.width), 0.0f, static_cast<float>(p.height), -100.0f, 100.0f);
		obs_source_video_render(source);
		gs_texrender_end(target);
		gs_stagesurf_t *stage = gs_stagesurface_create(p.width, p.height, GS_RGBA);
		gs_stage_texture(stage, gs_texrender_get_texture(target));
		uint8_t *data = nullptr;
		uint32_t stride = 0;
		if (gs_stagesurface_map(stage, &data, &stride)) {
			for (uint32_t y = 0; y < p.height; y++)
				std::memcpy(&p.rgba[size_t(y) * p.width * 4], data + size_t(y) * stride,
					    size_t(p.width) * 4);
			gs_stagesurface_unmap(stage);
		}
		gs_stagesurface_destroy(stage);
	}
	gs_texrender_destroy(target);
	obs_leave_graphics();
	return p;
}

} // namespace cardpicture

using namespace cardpicture;
