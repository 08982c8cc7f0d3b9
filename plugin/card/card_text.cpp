#include "card_text.h"

#include "plugin/overlay_source.h"
#include "player/utf8.h"

#include <algorithm>
#include <cmath>

namespace {

// Textures wider than this are cut: a title of a few hundred characters scrolls through its first part.
constexpr uint32_t kMaxTextWidth = 4096;
// ...so no more text than fills that width goes to the child, which lays out all it is given on the
// video thread (a megabyte-long tag took seconds there).
constexpr size_t kMaxTextBytes = 1024;

// The text source types to draw with, best first.
#ifdef _WIN32
const char *const kTypes[] = {"text_gdiplus_v3", "text_gdiplus_v2", "text_gdiplus", "text_ft2_source_v2"};
#else
const char *const kTypes[] = {"text_ft2_source_v2"};
#endif

// A face that has the characters: FreeType draws what the face has and boxes for the rest, while GDI+
// falls back to other fonts by itself.
const char *faceFor(const std::string &text, bool gdiplus)
{
	if (gdiplus)
		return "Segoe UI";
	return hasCjk(text) ? "Noto Sans CJK JP" : "DejaVu Sans";
}

obs_data_t *textSettings(const std::string &text, int size, uint32_t rgba, bool bold, bool gdiplus)
{
	obs_data_t *settings = obs_data_create();
	OBSDataAutoRelease font = obs_data_create();
	obs_data_set_string(font, "face", faceFor(text, gdiplus));
	obs_data_set_string(font, "style", bold ? "Bold" : "Regular");
	obs_data_set_int(font, "size", size);
	obs_data_set_int(font, "flags", bold ? OBS_FONT_BOLD : 0);
	obs_data_set_obj(settings, "font", font);
	// Never empty: a text source without text has no size, and a line must keep its height.
	obs_data_set_string(settings, "text", text.empty() ? " " : text.c_str());
	const uint32_t r = rgba >> 24, g = (rgba >> 16) & 0xff, b = (rgba >> 8) & 0xff, a = rgba & 0xff;
	if (gdiplus) {
		obs_data_set_int(settings, "color", (b << 16) | (g << 8) | r);
		obs_data_set_int(settings, "opacity", a * 100 / 255);
		obs_data_set_bool(settings, "antialiasing", true);
	} else {
		const long long abgr = (static_cast<long long>(a) << 24) | (b << 16) | (g << 8) | r;
		obs_data_set_int(settings, "color1", abgr);
		obs_data_set_int(settings, "color2", abgr);
		obs_data_set_bool(settings, "antialiasing", true);
		obs_data_set_bool(settings, "word_wrap", false);
	}
	return settings;
}

} // namespace

CardText::~CardText() = default;

bool CardText::set(const std::string &whole, float pixelSize, uint32_t rgba, bool bold)
{
	// Called every frame: compared where it stands, copied only when it changed.
	const std::string_view cut(whole.data(), utf8PrefixLength(whole, kMaxTextBytes));
	const int size = std::max(1, static_cast<int>(pixelSize + 0.5f));
	if (child_ && cut == text_ && size == size_ && rgba == color_ && bold == bold_)
		return true;
	text_ = std::string(cut);
	const std::string &text = text_;
	size_ = size;
	color_ = rgba;
	bold_ = bold;
	if (!child_) {
		for (const char *type : kTypes) {
			gdiplus_ = std::string(type).rfind("text_gdiplus", 0) == 0;
			OBSDataAutoRelease settings = textSettings(text, size, rgba, bold, gdiplus_);
			child_ = createPrivateChild(type, "vesper_card_text", settings);
			if (child_)
				break;
		}
		// Said once: the host lacks its text plug-in (text-freetype2, or obs-text on Windows), so the card
		// goes without its lines.
		static std::atomic<bool> warned{false};
		if (!child_ && !warned.exchange(true))
			blog(LOG_WARNING, "[Vesper] %s unavailable: the built-in card draws no text", kTypes[0]);
	} else {
		OBSDataAutoRelease settings = textSettings(text, size, rgba, bold, gdiplus_);
		obs_source_update(child_, settings);
	}
	// The child ticks before this source (it was made later), so its next tick, in the next frame,
	// applies what it was given: drawn from then on.
	pendingTicks_ = 2;
	generation_++;
	return child_ != nullptr;
}

void CardText::tick()
{
	if (pendingTicks_ > 0)
		pendingTicks_--;
}

bool CardText::refresh()
{
	if (!child_ || pending() || renderedGeneration_ == generation_)
		return false;
	const uint32_t w = std::min(obs_source_get_width(child_), kMaxTextWidth), h = obs_source_get_height(child_);
	if (!w || !h)
		return false;
	if (!clip_)
		clip_ = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	gs_texrender_reset(clip_);
	if (!gs_texrender_begin(clip_, w, h))
		return false;
	vec4 clear;
	vec4_zero(&clear);
	gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
	gs_ortho(0.0f, static_cast<float>(w), 0.0f, static_cast<float>(h), -100.0f, 100.0f);
	// Into a transparent texture: colours come out multiplied by their alpha, the alpha itself right.
	gs_blend_state_push();
	gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
	obs_source_video_render(child_);
	gs_blend_state_pop();
	gs_texrender_end(clip_);
	renderedWidth_ = w;
	renderedHeight_ = h;
	renderedGeneration_ = generation_;
	return true;
}

void CardText::draw(CardPainter &painter, const CardRect &r, float opacity, float scroll, bool wrap, float gap)
{
	gs_texture_t *texture = clip_ ? gs_texrender_get_texture(clip_) : nullptr;
	if (!texture || !renderedWidth_)
		return;
	const float w = static_cast<float>(renderedWidth_), h = static_cast<float>(renderedHeight_);
	const float top = r.y + (r.h - h) / 2;
	if (!wrap) {
		const bool runsOn = w > r.w;
		painter.image(texture, {r.x, top, std::min(w, r.w), h}, 0, opacity, true, false, 0, runsOn);
		return;
	}
	// A marquee: the text from `scroll`, then again after the gap.
	const float period = w + gap;
	scroll = std::fmod(scroll, period);
	const float first = std::min(w - scroll, r.w);
	if (first > 0)
		painter.image(texture, {r.x, top, first, h}, 0, opacity, true, false, scroll, false);
	const float second = r.x + (period - scroll);
	if (second < r.right())
		painter.image(texture, {second, top, std::min(w, r.right() - second), h}, 0, opacity, true, false, 0,
			      false);
}

void CardText::releaseGraphics()
{
	if (clip_)
		gs_texrender_destroy(clip_);
	clip_ = nullptr;
}
