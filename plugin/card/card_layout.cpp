/*
 * Computes the card's geometry and two facts about its texts. The layout scales the default theme
 * by one factor, places the cover at the left, stacks the text rows in theme units and converts
 * them to pixels once the block's height is known. The time formatter and the character test stand
 * apart and keep no state.
 */
#include "card_layout.h"

#include <algorithm>
#include <cmath>

namespace {

// The default theme at 1000×250.
constexpr float kMargin = 16, kPadding = 18, kGap = 26, kCover = 182, kRadius = 26, kCoverRadius = 18;
constexpr float kStatusSize = 13, kTitleSize = 38, kArtistSize = 24, kAlbumSize = 17, kTimeSize = 14;
constexpr float kStatusRow = 28, kTitleRow = 44, kArtistRow = 28, kAlbumRow = 20, kProgressRow = 16;
constexpr float kRowGap = 8, kLineGap = 4, kProgressGap = 6, kBarHeight = 6, kTimeWidth = 46, kTimeGap = 12;
constexpr float kBadge = 40, kBadgeInset = 10;

} // namespace

CardLayout layoutCard(uint32_t width, uint32_t height, bool withArtist, bool withAlbum)
{
	// A source may have no size yet; at least 1 keeps the scale above zero.
	const float w = static_cast<float>(std::max<uint32_t>(width, 1));
	const float h = static_cast<float>(std::max<uint32_t>(height, 1));
	CardLayout l;
	// The tighter side decides, so nothing is stretched: 500×250 gives min(0.5, 1) = 0.5.
	const float s = l.scale = std::min(w / 1000.0f, h / 250.0f);
	l.card = {kMargin * s, kMargin * s, w - 2 * kMargin * s, h - 2 * kMargin * s};
	l.cardRadius = kRadius * s;

	// At 1000×250 this is 250 - 2·16 - 2·18 = 182, exactly the cover's size.
	const float inner = std::max(l.card.h - 2 * kPadding * s, 1.0f);
	const float cover = std::min(kCover * s, inner);
	l.cover = {l.card.x + kPadding * s, l.card.y + (l.card.h - cover) / 2, cover, cover};
	l.coverRadius = kCoverRadius * s;
	l.badge = {l.cover.right() - (kBadge + kBadgeInset) * s, l.cover.bottom() - (kBadge + kBadgeInset) * s,
		   kBadge * s, kBadge * s};

	const float x = l.cover.right() + kGap * s;
	const float textWidth = std::max(l.card.right() - kPadding * s - x, 1.0f);
	// The rows from the top of the block, then the block centred in the card.
	float y = 0;
	// From here y is in unscaled theme units. With artist and album the title starts at 36, the
	// artist at 84, the album at 116 and the progress row at 150.
	const float statusY = y;
	y += kStatusRow + kRowGap;
	const float titleY = y;
	y += kTitleRow;
	float artistY = y, albumY = y;
	if (withArtist) {
		artistY = y + kLineGap;
		y = artistY + kArtistRow;
	}
	if (withAlbum) {
		albumY = y + kLineGap;
		y = albumY + kAlbumRow;
	}
	const float progressY = y + kRowGap + kProgressGap;
	// At 1000×250 the full block is 166 high in a card of 218, so it starts at 16 + 26 = 42.
	const float top = l.card.y + (l.card.h - (progressY + kProgressRow) * s) / 2;
	l.status = {x, top + statusY * s, textWidth, kStatusRow * s};
	l.eq = {x, l.status.y + 7 * s, 21 * s, 14 * s};
	l.title = {x, top + titleY * s, textWidth, kTitleRow * s};
	l.artist = {x, top + artistY * s, textWidth, withArtist ? kArtistRow * s : 0};
	l.album = {x, top + albumY * s, textWidth, withAlbum ? kAlbumRow * s : 0};
	// y now changes to scaled pixels.
	y = top + progressY * s;
	l.elapsed = {x, y, kTimeWidth * s, kProgressRow * s};
	l.total = {x + textWidth - kTimeWidth * s, y, kTimeWidth * s, kProgressRow * s};
	const float barX = l.elapsed.right() + kTimeGap * s;
	// The bar takes what the two times leave, 920 - 12 - 300 = 608 at the default size, and never
	// less than 1.
	l.bar = {barX, y + (kProgressRow - kBarHeight) * s / 2, std::max(l.total.x - kTimeGap * s - barX, 1.0f),
		 kBarHeight * s};

	l.statusSize = kStatusSize * s;
	l.titleSize = kTitleSize * s;
	l.artistSize = kArtistSize * s;
	l.albumSize = kAlbumSize * s;
	l.timeSize = kTimeSize * s;
	return l;
}

std::string formatCardTime(double seconds)
{
	// NaN, infinities and negative times show as 0:00; converting the first two to an integer
	// would be undefined.
	if (!std::isfinite(seconds) || seconds < 0)
		seconds = 0;
	seconds = std::min(seconds, 359999.0); // 99:59:59 at most: a longer time is no track's
	// Part seconds are dropped: 3725.9 gives 1:02:05.
	const long long s = static_cast<long long>(std::floor(seconds));
	const long long hours = s / 3600, minutes = (s % 3600) / 60, secs = s % 60;
	char text[32];
	if (hours > 0)
		std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
	else
		std::snprintf(text, sizeof text, "%lld:%02lld", minutes, secs);
	return text;
}

bool hasCjk(const std::string &utf8)
{
	for (size_t i = 0; i < utf8.size();) {
		const auto c = static_cast<unsigned char>(utf8[i]);
		uint32_t cp = c;
		size_t n = 1;
		// Each branch checks that the bytes it reads exist. The bytes E4 B8 AD give 0x4E2D, inside
		// the first range below.
		if (c >= 0xF0 && i + 3 < utf8.size()) {
			cp = ((c & 0x07u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) | ((utf8[i + 2] & 0x3Fu) << 6) |
			     (utf8[i + 3] & 0x3Fu);
			n = 4;
		} else if (c >= 0xE0 && i + 2 < utf8.size()) {
			cp = ((c & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
			n = 3;
		} else if (c >= 0xC0 && i + 1 < utf8.size()) {
			n = 2;
			cp = 0; // two-byte characters are never CJK
		}
		if ((cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) ||
		    (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFFEF) ||
		    (cp >= 0x20000 && cp <= 0x2FA1F))
			return true;
		i += n;
	}
	return false;
}
