#pragma once

#include "card_layout.h"

#include <obs-module.h>

#include <cstdint>

// The card's drawing primitives on its own effect (data/card/card.effect): rounded rectangles and circles
// filled with a gradient, images in rounded frames, text textures that fade out where they run on. All
// calls on the graphics thread, with its context entered.
class CardPainter
{
public:
	explicit CardPainter(gs_effect_t *effect);

	// Colours are 0xRRGGBBAA. A horizontal gradient runs left to right, else top left to bottom right.
	void fill(const CardRect &r, float radius, uint32_t from, uint32_t to, bool horizontal, float opacity,
		  float hole = 0);
	void fill(const CardRect &r, float radius, uint32_t color, float opacity)
	{
		fill(r, radius, color, color, true, opacity);
	}
	void circle(float cx, float cy, float radius, uint32_t color, float opacity, float hole = 0);
	// The part of the texture that fits r at one texture pixel a pixel, from its left edge plus `scrollX`
	// pixels; `fade` fades its right end (for text that runs on).
	void image(gs_texture_t *texture, const CardRect &r, float radius, float opacity, bool premultiplied,
		   bool fill = true, float scrollX = 0, bool fade = false);
	// Greys every colour drawn after it (a stopped card).
	void setDesaturate(float amount) { desaturate_ = amount; }

private:
	void draw(const char *technique, const CardRect &r);

	gs_effect_t *effect_;
	gs_eparam_t *image_, *size_, *radius_, *colorA_, *colorB_, *gradientDir_, *opacity_, *hole_, *fadeFrom_,
		*uvOffset_, *uvScale_, *desaturateParam_, *premultiplied_;
	float desaturate_ = 0;
};
