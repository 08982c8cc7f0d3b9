#pragma once

#include <cstdint>
#include <string>

// Where each part of the built-in card goes at a given source size: the page's default theme (a 1000×250
// source: 16 px around the card, 18 px inside it, a 182 px cover, 26 px to the text), scaled to the
// source's size. Pure geometry: no host involved.
struct CardRect
{
	float x = 0, y = 0, w = 0, h = 0;
	float right() const { return x + w; }
	float bottom() const { return y + h; }
};

struct CardLayout
{
	float scale = 1;
	CardRect card;
	float cardRadius = 0;
	CardRect cover;
	float coverRadius = 0;
	CardRect badge; // the pause or stop mark on the cover
	CardRect status, eq;
	CardRect title, artist, album;
	CardRect elapsed, bar, total;
	// Text sizes in pixels.
	float statusSize = 0, titleSize = 0, artistSize = 0, albumSize = 0, timeSize = 0;
};

// Without an artist or an album, its line takes no room: the lines left are centred as one block.
CardLayout layoutCard(uint32_t width, uint32_t height, bool withArtist = true, bool withAlbum = true);

// "m:ss", or "h:mm:ss" from an hour on, as the page writes times.
std::string formatCardTime(double seconds);

// Whether the text holds Chinese, Japanese or Korean characters (which need a font that has them).
bool hasCjk(const std::string &utf8);
