/*
 * Draws rounded rectangles, circles and textures through one effect. The public shapes set the
 * effect's parameters and then share draw, which places a unit sprite over the target rectangle
 * and runs the chosen technique. Parameters belong to the effect, not to a call, so each shape
 * sets those it shares with the other before drawing.
 */
#include "card_paint.h"

#include <graphics/vec2.h>
#include <graphics/vec4.h>

#include <algorithm>

namespace {

// Red is the highest byte and alpha the lowest: 0xFF000080 is full red at about half alpha.
vec4 rgba(uint32_t color)
{
	vec4 v;
	vec4_set(&v, ((color >> 24) & 0xff) / 255.0f, ((color >> 16) & 0xff) / 255.0f, ((color >> 8) & 0xff) / 255.0f,
		 (color & 0xff) / 255.0f);
	return v;
}

} // namespace

CardPainter::CardPainter(gs_effect_t *effect) : effect_(effect)
{
	// Looked up once, as a search by name for every shape drawn would be wasteful. The names must
	// match those in the effect.
	image_ = gs_effect_get_param_by_name(effect, "image");
	size_ = gs_effect_get_param_by_name(effect, "size");
	radius_ = gs_effect_get_param_by_name(effect, "radius");
	colorA_ = gs_effect_get_param_by_name(effect, "color_a");
	colorB_ = gs_effect_get_param_by_name(effect, "color_b");
	gradientDir_ = gs_effect_get_param_by_name(effect, "gradient_dir");
	opacity_ = gs_effect_get_param_by_name(effect, "opacity");
	hole_ = gs_effect_get_param_by_name(effect, "hole");
	fadeFrom_ = gs_effect_get_param_by_name(effect, "fade_from");
	uvOffset_ = gs_effect_get_param_by_name(effect, "uv_offset");
	uvScale_ = gs_effect_get_param_by_name(effect, "uv_scale");
	desaturateParam_ = gs_effect_get_param_by_name(effect, "desaturate");
	premultiplied_ = gs_effect_get_param_by_name(effect, "premultiplied");
}

void CardPainter::draw(const char *technique, const CardRect &r)
{
	// The sprite is 1×1 and stretched by the matrix, so the effect has to be told the real size in
	// pixels.
	vec2 size;
	vec2_set(&size, r.w, r.h);
	gs_effect_set_vec2(size_, &size);
	gs_effect_set_float(desaturateParam_, desaturate_);
	gs_matrix_push();
	// Translation comes before scaling; the other way round the position would be multiplied by
	// the size.
	gs_matrix_translate3f(r.x, r.y, 0.0f);
	gs_matrix_scale3f(r.w, r.h, 1.0f);
	while (gs_effect_loop(effect_, technique))
		gs_draw_sprite(nullptr, 0, 1, 1);
	gs_matrix_pop();
}

void CardPainter::fill(const CardRect &r, float radius, uint32_t from, uint32_t to, bool horizontal, float opacity,
		       float hole)
{
	if (r.w <= 0 || r.h <= 0 || opacity <= 0)
		return;
	const vec4 a = rgba(from), b = rgba(to);
	vec2 dir;
	if (horizontal)
		vec2_set(&dir, 1.0f, 0.0f);
	else
		vec2_set(&dir, 0.5f, 0.5f);
	gs_effect_set_vec4(colorA_, &a);
	gs_effect_set_vec4(colorB_, &b);
	gs_effect_set_vec2(gradientDir_, &dir);
	gs_effect_set_float(radius_, radius);
	gs_effect_set_float(opacity_, opacity);
	gs_effect_set_float(hole_, hole);
	// Set here although fill has no fade of its own, because a faded image drawn before would
	// leave its value behind.
	gs_effect_set_float(fadeFrom_, 1.0f);
	draw("Fill", r);
}

void CardPainter::circle(float cx, float cy, float radius, uint32_t color, float opacity, float hole)
{
	// A square whose corner radius is half its side: centre 50,50 and radius 10 give a rectangle
	// at 40,40 of 20×20.
	fill({cx - radius, cy - radius, 2 * radius, 2 * radius}, radius, color, color, true, opacity, hole);
}

void CardPainter::image(gs_texture_t *texture, const CardRect &r, float radius, float opacity, bool premultiplied,
			bool fill, float scrollX, bool fade)
{
	if (!texture || r.w <= 0 || r.h <= 0 || opacity <= 0)
		return;
	const float tw = static_cast<float>(gs_texture_get_width(texture));
	const float th = static_cast<float>(gs_texture_get_height(texture));
	vec2 offset, scale;
	if (fill) {
		// Covers the rectangle, cropped to its aspect as CSS's object-fit: cover does.
		const float aspect = (tw / th) / (r.w / r.h);
		// The longer side is cropped equally at both ends: a 200×100 texture in a square has
		// aspect 2, scale 0.5 and offset 0.25, so its middle half shows.
		if (aspect > 1)
			vec2_set(&scale, 1.0f / aspect, 1.0f);
		else
			vec2_set(&scale, 1.0f, aspect);
		vec2_set(&offset, (1.0f - scale.x) / 2, (1.0f - scale.y) / 2);
	} else {
		// One texture pixel a pixel, from the left, vertically centred.
		vec2_set(&scale, r.w / tw, r.h / th);
		// The scroll is in texture pixels: 150 in a texture 600 wide is an offset of 0.25.
		vec2_set(&offset, scrollX / tw, 0.0f);
	}
	gs_effect_set_texture(image_, texture);
	gs_effect_set_vec2(uvOffset_, &offset);
	gs_effect_set_vec2(uvScale_, &scale);
	gs_effect_set_float(radius_, radius);
	gs_effect_set_float(opacity_, opacity);
	// Images have no hole, so one left by a ring drawn through fill is cleared.
	gs_effect_set_float(hole_, 0.0f);
	gs_effect_set_float(fadeFrom_, fade ? 0.9f : 1.0f);
	gs_effect_set_float(premultiplied_, premultiplied ? 1.0f : 0.0f);
	draw("Image", r);
}
