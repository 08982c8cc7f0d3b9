#include "card_renderer.h"

#include <util/platform.h>

#include <algorithm>
#include <cmath>

namespace {

// The page's default theme.
constexpr uint32_t kText = 0xF5F3FFFF;
constexpr uint32_t kTextMuted = 0xF5F3FFBD;
constexpr uint32_t kAccent = 0xB794FFFF;
constexpr uint32_t kAccent2 = 0x5EE7DFFF;
constexpr uint32_t kCardFrom = 0x141024E6, kCardTo = 0x0C0C14DB;
constexpr uint32_t kCardBorder = 0xFFFFFF17;
constexpr uint32_t kTrack = 0xFFFFFF24;
constexpr uint32_t kBadge = 0x08080EB8;
constexpr uint32_t kVinylFrom = 0x3A2C5CFF, kVinylTo = 0x17141FFF;
constexpr uint32_t kDisc = 0x18181FFF, kGroove = 0xFFFFFF10, kSpindle = 0x0C0C10FF;

constexpr float kPausedOpacity = 0.78f;
constexpr uint64_t kFade = 400'000'000;           // ns
constexpr uint64_t kStoppedDelay = 4'000'000'000; // the page's --vmv-stopped-delay
constexpr uint64_t kIdleDelay = 1'000'000'000;    // the page's --vmv-idle-delay
constexpr double kResync = 0.25;                  // seconds the shown clock may drift before it jumps
constexpr float kMarqueeSpeed = 40, kMarqueeGap = 64;
constexpr double kMarqueePause = 1.5;
constexpr double kLyricLeadFrames = 3;

} // namespace

CardRenderer::CardRenderer() = default;

CardRenderer::~CardRenderer()
{
	obs_enter_graphics();
	for (CardText *text : {&status_, &title_, &artist_, &album_, &elapsed_, &total_})
		text->releaseGraphics();
	cover_.releaseGraphics();
	if (still_)
		gs_texrender_destroy(still_);
	painter_.reset();
	if (effect_)
		gs_effect_destroy(effect_);
	obs_leave_graphics();
}

double CardRenderer::shownPosition(const Model &model, uint64_t now) const
{
	double position = model.position;
	if (model.look == Look::Playing && now > model.positionAt)
		position += (now - model.positionAt) / 1e9;
	return model.duration > 0 ? std::min(position, model.duration) : position;
}

void CardRenderer::tick(const StateSnapshot &snap, uint32_t width, uint32_t height, const Lyrics *lyrics, bool twoLines)
{
	Look look = Look::Idle;
	if (snap.hasTrack)
		look = snap.playing && !snap.stopped ? Look::Playing : snap.stopped ? Look::Stopped : Look::Paused;
	const uint64_t now = os_gettime_ns();
	// The lyric line, chosen ahead by the frames a new text takes to reach the picture (its child draws
	// it at its next tick, the still takes it in the frame after), so that it shows in the frame its
	// moment comes.
	const double frame = lastTick_ ? std::clamp((now - lastTick_) / 1e9, 1.0 / 240, 0.1) : 1.0 / 60;
	lastTick_ = now;
	int line = -1;
	if (lyrics && snap.hasTrack && !snap.stopped)
		line = lyrics->lineAt(lyricClock_.at(snap, snap.position) + kLyricLeadFrames * frame);
	// A new line is a new picture (its scroll starts again).
	const std::string key = snap.hasTrack
					? snap.track.id + "#" + std::to_string(snap.index) + "#" + std::to_string(line)
					: std::string();
	const CardLayout layout = layoutCard(width, height);
	for (CardText *text : {&status_, &title_, &artist_, &album_, &elapsed_, &total_})
		text->tick();

	double position;
	bool changed = false;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (look != model_.look) {
			model_.look = look;
			model_.lookSince = now;
			changed = true;
		}
		if (key != model_.trackKey) {
			model_.trackKey = key;
			changed = true;
		}
		// The player's clock moves in the child's steps; between them the shown clock runs on by itself.
		if (look != Look::Playing || std::fabs(snap.position - shownPosition(model_, now)) > kResync ||
		    changed) {
			model_.position = snap.position;
			model_.positionAt = now;
		}
		model_.duration = snap.duration;
		const bool artist = line >= 0 || (snap.hasTrack && !snap.track.artist.empty());
		const bool album =
			line >= 0 ||
			(snap.hasTrack && (!snap.track.album.empty() || snap.track.single || !snap.requester.empty()));
		if (artist != model_.artist || album != model_.album) {
			model_.artist = artist;
			model_.album = album;
			changed = true;
		}
		position = shownPosition(model_, now);
		if (changed)
			model_.version++;
	}
	cover_.request(snap.hasTrack ? snap.track.id : std::string(), snap.track.coverPath, snap.track.path);
	updateTexts(snap, look, layout, position, lyrics, line, twoLines);
}

void CardRenderer::updateTexts(const StateSnapshot &snap, Look look, const CardLayout &layout, double position,
			       const Lyrics *lyrics, int line, bool twoLines)
{
	const char *status = look == Look::Idle      ? "IDLE"
			     : look == Look::Playing ? "NOW PLAYING"
			     : look == Look::Paused  ? "PAUSED"
						     : "STOPPED";
	const std::string title = snap.hasTrack ? snap.track.title : "Nothing playing";
	std::string artist = snap.hasTrack ? snap.track.artist : "";
	std::string album = snap.hasTrack ? snap.track.album : "";
	if (snap.hasTrack && snap.track.single && album.empty())
		album = "Single";
	// A viewer's request says who asked, after the album.
	if (snap.hasTrack && !snap.requester.empty())
		album = (album.empty() ? "" : album + " \xC2\xB7 ") + "requested by " + snap.requester;
	if (line >= 0) {
		const size_t at = static_cast<size_t>(line);
		std::string second;
		if (twoLines)
			second = at + 1 < lyrics->lines.size() ? lyrics->lines[at + 1].text : std::string();
		else
			second = artist.empty() ? album : album.empty() ? artist : artist + " \xC2\xB7 " + album;
		artist = lyrics->lines[at].text;
		album = std::move(second);
	}
	const std::string elapsed = formatCardTime(snap.hasTrack ? position : 0);
	const std::string total = formatCardTime(snap.hasTrack ? snap.duration : 0);

	bool changed = layout.scale != shownScale_;
	changed |= status != shownStatus_ || title != shownTitle_ || artist != shownArtist_ || album != shownAlbum_ ||
		   elapsed != shownElapsed_ || total != shownTotal_;
	if (!changed)
		return;
	shownScale_ = layout.scale;
	shownStatus_ = status;
	shownTitle_ = title;
	shownArtist_ = artist;
	shownAlbum_ = album;
	shownElapsed_ = elapsed;
	shownTotal_ = total;
	status_.set(status, layout.statusSize, kAccent, true);
	title_.set(title, layout.titleSize, kText, true);
	artist_.set(artist, layout.artistSize, kText, true);
	album_.set(album, layout.albumSize, kTextMuted, false);
	elapsed_.set(elapsed, layout.timeSize, kTextMuted, false);
	total_.set(total, layout.timeSize, kTextMuted, false);
}

float CardRenderer::opacityAt(uint64_t now)
{
	if (now <= fadeStart_)
		return opacityFrom_;
	const float t = std::min(1.0f, static_cast<float>(now - fadeStart_) / kFade);
	return opacityFrom_ + (opacityTo_ - opacityFrom_) * t;
}

void CardRenderer::drawStill(const CardLayout &l, const Model &model, gs_texture_t *cover, unsigned scrolls)
{
	CardPainter &p = *painter_;
	const float s = l.scale;
	// The card: a thin light border under a dark, slightly translucent gradient.
	p.fill(l.card, l.cardRadius, kCardBorder, 1.0f);
	const CardRect inner = {l.card.x + s, l.card.y + s, l.card.w - 2 * s, l.card.h - 2 * s};
	p.fill(inner, l.cardRadius - s, kCardFrom, kCardTo, false, 1.0f);

	// The cover, or a record when the track has no picture.
	if (cover) {
		p.image(cover, l.cover, l.coverRadius, 1.0f, false);
	} else {
		p.fill(l.cover, l.coverRadius, kVinylFrom, kVinylTo, false, 1.0f);
		const float cx = l.cover.x + l.cover.w / 2, cy = l.cover.y + l.cover.h / 2, r = l.cover.w * 0.39f;
		p.circle(cx, cy, r, kDisc, 1.0f);
		for (float ring : {0.83f, 0.65f, 0.48f})
			p.circle(cx, cy, r * ring, kGroove, 1.0f, r * ring - s);
		p.circle(cx, cy, r * 0.3f, kAccent, 1.0f);
		p.circle(cx, cy, r * 0.05f, kSpindle, 1.0f);
	}
	if (model.look == Look::Paused || model.look == Look::Stopped) {
		const float bx = l.badge.x + l.badge.w / 2, by = l.badge.y + l.badge.h / 2;
		p.circle(bx, by, l.badge.w / 2, kBadge, 1.0f);
		const float u = l.badge.w / 48; // the icon's 24-unit grid on half the badge
		if (model.look == Look::Paused) {
			p.fill({bx - 6 * u, by - 8 * u, 4 * u, 16 * u}, 0, kText, 1.0f);
			p.fill({bx + 2 * u, by - 8 * u, 4 * u, 16 * u}, 0, kText, 1.0f);
		} else {
			p.fill({bx - 6 * u, by - 6 * u, 12 * u, 12 * u}, 0, kText, 1.0f);
		}
	}

	// Text: the status after the level bars, then title, artist, album, and the clock around the bar.
	const float statusX = l.eq.right() + 10 * s;
	status_.draw(p, {statusX, l.status.y, l.status.right() - statusX, l.status.h}, 1.0f);
	if (!(scrolls & kTitleScrolls))
		title_.draw(p, l.title, 1.0f);
	if (model.artist && !(scrolls & kArtistScrolls))
		artist_.draw(p, l.artist, 1.0f);
	if (model.album && !(scrolls & kAlbumScrolls))
		album_.draw(p, l.album, 1.0f);
	p.fill(l.bar, l.bar.h / 2, kTrack, 1.0f);
}

void CardRenderer::render(uint32_t width, uint32_t height)
{
	if (!effect_ && !effectTried_) {
		effectTried_ = true;
		char *file = obs_module_file("card/card.effect");
		if (file) {
			char *errors = nullptr;
			effect_ = gs_effect_create_from_file(file, &errors);
			bfree(errors);
			bfree(file);
		}
		if (effect_)
			painter_ = std::make_unique<CardPainter>(effect_);
	}
	if (!painter_ || !width || !height)
		return;

	const uint64_t now = os_gettime_ns();
	Model model;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		model = model_;
	}
	if (model.look != renderedLook_) {
		// The page's transitions: paused dims at once, a stop or an empty player fades out after a while.
		// They run from the change itself, whenever the card is next drawn.
		uint64_t delay = 0;
		float target = 1.0f;
		switch (model.look) {
		case Look::Playing:
			break;
		case Look::Paused:
			target = kPausedOpacity;
			break;
		case Look::Stopped:
			target = 0.0f;
			delay = kStoppedDelay;
			break;
		case Look::Idle:
			target = 0.0f;
			delay = kIdleDelay;
			break;
		}
		const uint64_t start = model.lookSince + delay;
		opacityFrom_ = opacityAt(start); // where the last transition had got by then
		opacityTo_ = target;
		fadeStart_ = start;
		renderedLook_ = model.look;
	}
	const float opacity = opacityAt(now);
	bool coverChanged = false;
	gs_texture_t *cover = cover_.texture(coverChanged);
	if (opacity <= 0.001f)
		return;

	// Laid out with the rows that have text; what moves follows the still that is up (below).
	const CardLayout next = layoutCard(width, height, model.artist, model.album);
	// The lines whose text changed are drawn anew once their children have it; the still picture is
	// drawn again once, when all of its lines have theirs (until then the old one stays up), and in the
	// frame after the lines or the cover took theirs, so that no frame does all of a track change's work.
	bool textChanged = false, textPending = false;
	for (CardText *text : {&status_, &title_, &artist_, &album_}) {
		textChanged |= text->refresh();
		textPending |= text->pending();
	}
	stillDirty_ |= textChanged || coverChanged;
	elapsed_.refresh();
	total_.refresh();
	unsigned scrolls = 0;
	if (title_.width() > next.title.w)
		scrolls |= kTitleScrolls;
	if (model.artist && artist_.width() > next.artist.w)
		scrolls |= kArtistScrolls;
	if (model.album && album_.width() > next.album.w)
		scrolls |= kAlbumScrolls;
	gs_blend_state_push();
	gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
	const bool stale = stillVersion_ != model.version || stillWidth_ != width || stillHeight_ != height ||
			   stillDirty_ || stillScrolls_ != scrolls;
	if (!still_ || (stale && !textPending && !textChanged && !coverChanged)) {
		if (!still_)
			still_ = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
		gs_texrender_reset(still_);
		if (gs_texrender_begin(still_, width, height)) {
			vec4 clear;
			vec4_zero(&clear);
			gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
			gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
			drawStill(next, model, cover, scrolls);
			gs_texrender_end(still_);
		}
		if (stillVersion_ != model.version)
			titleScrollStart_ = now;
		stillVersion_ = model.version;
		stillWidth_ = width;
		stillHeight_ = height;
		stillScrolls_ = scrolls;
		stillArtist_ = model.artist;
		stillAlbum_ = model.album;
		stillDirty_ = false;
	}
	const CardLayout l = layoutCard(width, height, stillArtist_, stillAlbum_);

	CardPainter &p = *painter_;
	p.setDesaturate(model.look == Look::Stopped ? 0.5f : 0.0f);
	p.image(gs_texrender_get_texture(still_), {0, 0, static_cast<float>(width), static_cast<float>(height)}, 0,
		opacity, true);

	// What moves: the progress bar, the level bars while playing, a title too long for its line.
	const double position = shownPosition(model, now);
	const float fraction =
		model.duration > 0 ? static_cast<float>(std::clamp(position / model.duration, 0.0, 1.0)) : 0.0f;
	if (fraction > 0)
		p.fill({l.bar.x, l.bar.y, l.bar.w * fraction, l.bar.h}, l.bar.h / 2, kAccent, kAccent2, true, opacity);
	elapsed_.draw(p, l.elapsed, opacity);
	const float totalWidth = std::min(static_cast<float>(total_.width()), l.total.w);
	total_.draw(p, {l.total.right() - totalWidth, l.total.y, totalWidth, l.total.h}, opacity);
	const float s = l.scale;
	const double seconds = now / 1e9;
	for (int i = 0; i < 4; i++) {
		float level = 0.3f;
		if (model.look == Look::Playing) {
			const double phase = seconds / 0.9 * 2 * M_PI + i * 1.7;
			level = 0.2f + 0.8f * static_cast<float>(0.5 + 0.5 * std::sin(phase));
		}
		const float h = l.eq.h * level;
		p.fill({l.eq.x + i * 6 * s, l.eq.bottom() - h, 3 * s, h}, 1.5f * s, kAccent, opacity);
	}
	// The lines too long for their box scroll, as the still that is up leaves them out.
	const float scrolled =
		static_cast<float>(std::max(0.0, (now - titleScrollStart_) / 1e9 - kMarqueePause) * kMarqueeSpeed * s);
	if (stillScrolls_ & kTitleScrolls)
		title_.draw(p, l.title, opacity, scrolled, true, kMarqueeGap * s);
	if (stillScrolls_ & kArtistScrolls)
		artist_.draw(p, l.artist, opacity, scrolled, true, kMarqueeGap * s);
	if (stillScrolls_ & kAlbumScrolls)
		album_.draw(p, l.album, opacity, scrolled, true, kMarqueeGap * s);
	p.setDesaturate(0.0f);
	gs_blend_state_pop();
}
