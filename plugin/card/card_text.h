#pragma once

#include "card_paint.h"

#include <obs-module.h>
#include <obs.hpp>

#include <atomic>
#include <cstdint>
#include <string>

// One line of the card's text, drawn by a private child of OBS's own text source (FreeType 2 on Linux and
// macOS, GDI+ on Windows): the host's font handling, Unicode included. Its texture is drawn clipped to
// the line's box, fading out where the text runs on, or scrolled.
class CardText
{
public:
	CardText() = default;
	~CardText(); // releases the child; releaseGraphics must have run
	CardText(const CardText &) = delete;
	CardText &operator=(const CardText &) = delete;

	// Video thread: the text and its look; the child is updated only when something changed. False when
	// the host has no text source.
	bool set(const std::string &text, float pixelSize, uint32_t rgba, bool bold);
	// Video thread, once a frame: the child applies an update at its next tick.
	void tick();
	// Whether a new text is still on its way into the child.
	bool pending() const { return pendingTicks_ > 0; }

	// Graphics thread. Draws the child's new text into this line's texture once it has it; true when it
	// did (the picture changed).
	bool refresh();
	// The text's size as last drawn.
	uint32_t width() const { return renderedWidth_; }
	uint32_t height() const { return renderedHeight_; }
	// Draws the text into r (vertically centred), from `scroll` pixels into it; with `wrap`, the start
	// of the text follows its end after `gap` pixels, for a seamless marquee.
	void draw(CardPainter &painter, const CardRect &r, float opacity, float scroll = 0, bool wrap = false,
		  float gap = 0);
	void releaseGraphics();

private:
	OBSSourceAutoRelease child_;
	bool gdiplus_ = false;
	std::string text_;
	int size_ = 0;
	uint32_t color_ = 0;
	bool bold_ = false;
	std::atomic<int> pendingTicks_{0};
	std::atomic<uint64_t> generation_{0};
	uint64_t renderedGeneration_ = 0;
	gs_texrender_t *clip_ = nullptr;
	uint32_t renderedWidth_ = 0, renderedHeight_ = 0;
};
