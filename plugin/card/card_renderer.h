#pragma once

#include "card_layout.h"
#include "card_paint.h"
#include "card_text.h"
#include "cover_loader.h"

#include "library/lyrics.h"
#include "plugin/lyrics_follow.h"
#include "player/state_snapshot.h"

#include <obs-module.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The now-playing card drawn by the source itself, for hosts without a browser (or when the user asks for
// it): the page's default theme, with the page's looks for playing, paused, stopped and idle. Fed by a
// player snapshot at each video tick; drawn from what that tick left, never waiting for the player, a
// scan, a request or a disk. Everything that does not move is drawn into one texture, again only when it
// changes; each frame adds the clock, the progress bar, the level bars and the lines too long for their
// box, which scroll. A line without text takes no room.
class CardRenderer
{
public:
	CardRenderer();
	~CardRenderer(); // any thread: enters the graphics context to free its textures
	CardRenderer(const CardRenderer &) = delete;
	CardRenderer &operator=(const CardRenderer &) = delete;

	// Video thread, once a frame; with the track's lyrics when the card shows them: the synced line sung
	// takes the artist's line (the artist and album share the next), or with twoLines the line after it
	// takes the album's.
	void tick(const StateSnapshot &snap, uint32_t width, uint32_t height, const Lyrics *lyrics = nullptr,
		  bool twoLines = false);
	// Graphics thread.
	void render(uint32_t width, uint32_t height);

private:
	enum class Look
	{
		Idle,
		Playing,
		Paused,
		Stopped
	};
	// What the tick hands to the render.
	struct Model
	{
		Look look = Look::Idle;
		std::string trackKey;
		double position = 0, duration = 0;
		uint64_t positionAt = 0;          // when position held (ns)
		uint64_t version = 0;             // grows with every change the still picture shows
		uint64_t lookSince = 0;           // when the look last changed (ns)
		bool artist = true, album = true; // whether those lines have text (else they take no room)
	};
	// The lines too long for their box, which scroll (and are left out of the still).
	enum Scrolls : unsigned
	{
		kTitleScrolls = 1,
		kArtistScrolls = 2,
		kAlbumScrolls = 4
	};

	void updateTexts(const StateSnapshot &snap, Look look, const CardLayout &layout, double position,
			 const Lyrics *lyrics, int line, bool twoLines);
	void drawStill(const CardLayout &layout, const Model &model, gs_texture_t *cover, unsigned scrolls);
	double shownPosition(const Model &model, uint64_t now) const;
	float opacityAt(uint64_t now);

	std::mutex mutex_; // the model, between tick and render
	Model model_;

	// Video thread.
	std::string shownTitle_, shownArtist_, shownAlbum_, shownElapsed_, shownTotal_, shownStatus_;
	LyricClock lyricClock_;
	uint64_t lastTick_ = 0; // ns
	float shownScale_ = 0;

	// Both threads; the children are created on the video thread and drawn on the graphics thread.
	CardText status_, title_, artist_, album_, elapsed_, total_;
	CoverLoader cover_;

	// Graphics thread.
	gs_effect_t *effect_ = nullptr;
	bool effectTried_ = false;
	std::unique_ptr<CardPainter> painter_;
	gs_texrender_t *still_ = nullptr;
	uint64_t stillVersion_ = 0;
	uint32_t stillWidth_ = 0, stillHeight_ = 0;
	unsigned stillScrolls_ = 0;                   // the lines that scroll (Scrolls), left out of the still
	bool stillArtist_ = true, stillAlbum_ = true; // the rows the still was laid out with
	bool stillDirty_ = false;                     // a line or the cover changed since the still was drawn
	Look renderedLook_ = Look::Idle;
	float opacityFrom_ = 0, opacityTo_ = 0;
	uint64_t fadeStart_ = 0;
	uint64_t titleScrollStart_ = 0;
};
