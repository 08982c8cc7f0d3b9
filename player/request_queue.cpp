/*
 * Holds the waiting requests in play order and decides which new ones to refuse. check() begins
 * with precheck() and then looks at the track itself, while push() and pushFront() apply no rule,
 * so the caller runs check() first where the rules matter. Announced entries are also copied to a
 * second, bounded list, which queuedSince() reads even after they have left the queue.
 */
#include "request_queue.h"

#include "utf8.h"

#include <algorithm>

namespace {

// Code points that change how text around them shows, or show nothing: never part of a name.
bool invisible(uint32_t c)
{
	return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
	       (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || c == 0xfeff ||
	       (c >= 0xfff9 && c <= 0xfffb) || (c >= 0xe0000 && c <= 0xe007f);
}

bool sameTrack(const Track &a, const Track &b)
{
	return a.path == b.path;
}

} // namespace

// A blank only sets a flag, and the space is written once a visible character follows, so "  Ann
// Lee " becomes "Ann Lee".
std::string requesterName(const std::string &given)
{
	// The cut bounds the work on a huge input; it may split a character, so validUtf8() runs after
	// it.
	const std::string text = validUtf8(given.substr(0, 1024));
	std::string out;
	size_t chars = 0;
	bool space = false;
	for (size_t i = 0; i < text.size() && chars < kMaxRequesterChars;) {
		size_t length = 1;
		const uint32_t c = codePointAt(text, i, length);
		const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xa0 || c == 0x3000;
		if (blank) {
			space = !out.empty();
		} else if (!invisible(c)) {
			// Asks for room for the space and the character after it: at 30 characters both fit
			// and make 32, at 31 the space is left out.
			if (space && chars + 1 < kMaxRequesterChars) {
				out += ' ';
				chars++;
			}
			space = false;
			out.append(text, i, length);
			chars++;
		}
		i += length;
	}
	return out;
}

std::string refusalText(RequestRefusal refusal, const RequestRules &rules)
{
	switch (refusal) {
	case RequestRefusal::None:
		return {};
	case RequestRefusal::Off:
		return "Song requests are off";
	case RequestRefusal::AlreadyQueued:
		return "That song is already in the queue";
	case RequestRefusal::PlayingNow:
		return "That song is playing now";
	case RequestRefusal::PlayedRecently:
		return "That song played within the last " + std::to_string(rules.noRepeat) + " songs";
	case RequestRefusal::OverLimit:
		return "You already have " + std::to_string(rules.perRequester) + " songs in the queue";
	case RequestRefusal::Full:
		return "The queue is full (" + std::to_string(rules.capacity) + " songs)";
	}
	return {};
}

RequestRefusal RequestQueue::precheck(const std::string &requester) const
{
	if (!rules.enabled)
		return RequestRefusal::Off;
	if (entries_.size() >= rules.capacity)
		return RequestRefusal::Full;
	// The two tests above come first, so they hold for an empty name too.
	if (requester.empty() || rules.perRequester == 0) // the streamer's own choice, or no limit
		return RequestRefusal::None;
	// Counts waiting entries only, as a playing one has been popped. With a limit of 3, a third is
	// accepted and a fourth refused.
	size_t mine = 0;
	for (const RequestEntry &e : entries_)
		mine += e.requester == requester;
	return mine >= rules.perRequester ? RequestRefusal::OverLimit : RequestRefusal::None;
}

RequestRefusal RequestQueue::check(const Track &track, const std::string &requester, const Track *current,
				   const std::vector<std::string> &recent) const
{
	const RequestRefusal first = precheck(requester);
	if (first != RequestRefusal::None)
		return first;
	for (const RequestEntry &e : entries_)
		if (sameTrack(e.track, track))
			return RequestRefusal::AlreadyQueued;
	// An empty requester may ask again for a recent or playing track, but not for one already
	// waiting. A noRepeat of 0 turns off the PlayingNow test as well.
	if (requester.empty() || rules.noRepeat == 0)
		return RequestRefusal::None;
	if (current && sameTrack(*current, track))
		return RequestRefusal::PlayingNow;
	const size_t n = std::min(recent.size(), rules.noRepeat);
	if (std::find(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(n), track.id) !=
	    recent.begin() + static_cast<std::ptrdiff_t>(n))
		return RequestRefusal::PlayedRecently;
	return RequestRefusal::None;
}

void RequestQueue::remember(const RequestEntry &entry)
{
	recentQueued_.push_back(entry);
	if (recentQueued_.size() > kRecentQueued)
		recentQueued_.pop_front();
}

size_t RequestQueue::push(Track track, std::string requester, bool announce)
{
	// The first serial is 1, so queuedSince(0) returns every announced entry still remembered.
	entries_.push_back(RequestEntry{std::move(track), std::move(requester), ++serial_});
	if (announce)
		remember(entries_.back());
	return entries_.size();
}

// Takes a serial but skips remember(), so queuedSince() does not report the entry, and serials
// along the queue need not be in order.
void RequestQueue::pushFront(Track track, std::string requester)
{
	entries_.push_front(RequestEntry{std::move(track), std::move(requester), ++serial_});
}

bool RequestQueue::popFront(RequestEntry &entry)
{
	if (entries_.empty())
		return false;
	entry = std::move(entries_.front());
	entries_.pop_front();
	return true;
}

bool RequestQueue::remove(size_t position)
{
	if (position < 1 || position > entries_.size())
		return false;
	entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position - 1));
	return true;
}

bool RequestQueue::move(size_t from, size_t to)
{
	const size_t n = entries_.size();
	if (from < 1 || from > n || to < 1 || to > n)
		return false;
	// The target counts places after the removal: move(1, 3) on A B C D erases A, then inserts it
	// at offset 2, giving B C A D.
	RequestEntry e = std::move(entries_[from - 1]);
	entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(from - 1));
	entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(to - 1), std::move(e));
	return true;
}

std::vector<RequestEntry> RequestQueue::queuedSince(uint64_t serial) const
{
	std::vector<RequestEntry> out;
	for (const RequestEntry &e : recentQueued_)
		if (e.serial > serial)
			out.push_back(e);
	return out;
}
