/*
 * Finds tracks by typed words, ignoring ASCII case and Latin accents. A TrackSearch folds four
 * fields of each track into one long text when it is built and notes where each track starts. A
 * search folds the query the same way, scans that text for the longest query word, then checks and
 * scores just the tracks holding it. SearchIndex keeps the last index built and reuses it while
 * callers pass the same list.
 */
#include "track_search.h"

#include "track_path.h"

#include <algorithm>

namespace {

// U+00C0 to U+024F: the letters without their accents; empty: the character as it is.
const char *const kLatin[] = {
	"a", "a", "a",  "a", "a", "a", "ae", "c",  "e", "e", "e",  "e",  "i", "i", "i",  "i",  "d", "n", "o",  "o",
	"o", "o", "o",  "",  "o", "u", "u",  "u",  "u", "y", "th", "ss", "a", "a", "a",  "a",  "a", "a", "ae", "c",
	"e", "e", "e",  "e", "i", "i", "i",  "i",  "d", "n", "o",  "o",  "o", "o", "o",  "",   "o", "u", "u",  "u",
	"u", "y", "th", "y", "a", "a", "a",  "a",  "a", "a", "c",  "c",  "c", "c", "c",  "c",  "c", "c", "d",  "d",
	"d", "d", "e",  "e", "e", "e", "e",  "e",  "e", "e", "e",  "e",  "g", "g", "g",  "g",  "g", "g", "g",  "g",
	"h", "h", "h",  "h", "i", "i", "i",  "i",  "i", "i", "i",  "i",  "i", "i", "ij", "ij", "j", "j", "k",  "k",
	"k", "l", "l",  "l", "l", "l", "l",  "l",  "l", "l", "l",  "n",  "n", "n", "n",  "n",  "n", "n", "n",  "n",
	"o", "o", "o",  "o", "o", "o", "oe", "oe", "r", "r", "r",  "r",  "r", "r", "s",  "s",  "s", "s", "s",  "s",
	"s", "s", "t",  "t", "t", "t", "t",  "t",  "u", "u", "u",  "u",  "u", "u", "u",  "u",  "u", "u", "u",  "u",
	"w", "w", "y",  "y", "y", "z", "z",  "z",  "z", "z", "z",  "s",  "b", "b", "",   "",   "",  "",  "",   "",
	"",  "",  "",   "",  "",  "",  "",   "",   "",  "",  "",   "",   "",  "",  "",   "",   "",  "",  "",   "",
	"",  "",  "",   "",  "o", "o", "",   "",   "",  "",  "",   "",   "",  "",  "",   "",   "",  "",  "",   "u",
	"u", "",  "",   "",  "",  "",  "",   "",   "",  "",  "",   "",   "",  "",  "",   "",   "",  "",  "",   "",
	"",  "",  "",   "",  "",  "",  "",   "",   "",  "a", "a",  "i",  "i", "o", "o",  "u",  "u", "u", "u",  "u",
	"u", "u", "u",  "u", "u", "",  "a",  "a",  "a", "a", "",   "",   "",  "",  "g",  "g",  "k", "k", "o",  "o",
	"o", "o", "",   "",  "j", "",  "",   "",   "g", "g", "",   "",   "n", "n", "a",  "a",  "",  "",  "",   "",
	"a", "a", "a",  "a", "e", "e", "e",  "e",  "i", "i", "i",  "i",  "o", "o", "o",  "o",  "r", "r", "r",  "r",
	"u", "u", "u",  "u", "s", "s", "t",  "t",  "",  "",  "h",  "h",  "",  "",  "",   "",   "",  "",  "a",  "a",
	"e", "e", "o",  "o", "o", "o", "o",  "o",  "o", "o", "y",  "y",  "",  "",  "",   "",   "",  "",  "",   "",
	"",  "",  "",   "",  "",  "",  "",   "",   "",  "",  "",   "",   "",  "",  "",   "",   "",  "",  "",   "",
};

// Lies above every real code point, so foldForSearch can tell it apart and copy the byte through.
constexpr uint32_t kMalformed = 0xFFFFFFFF;

// The code point at text[i] and its length; a malformed byte is kMalformed, one long.
uint32_t decode(std::string_view text, size_t i, size_t &length)
{
	const auto c = static_cast<unsigned char>(text[i]);
	const auto more = [&](size_t k) {
		return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
	};
	const auto bits = [&](size_t k) {
		return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F);
	};
	// C0 and C1 could only begin overlong forms, so they are refused. Example: the bytes C3 89
	// give (3 << 6) | 9 = 0xC9, whose table entry, number 9, is "e".
	if (c >= 0xC2 && c < 0xE0 && more(1)) {
		length = 2;
		return ((c & 0x1Fu) << 6) | bits(1);
	}
	if (c >= 0xE0 && c < 0xF0 && more(1) && more(2)) {
		length = 3;
		return ((c & 0x0Fu) << 12) | (bits(1) << 6) | bits(2);
	}
	length = 1;
	// Lead bytes of four-byte sequences end here too, so such characters pass through the fold one
	// byte at a time, unchanged.
	return c < 0x80 ? c : kMalformed;
}

bool startsAWord(std::string_view field, size_t at)
{
	if (at == 0)
		return true;
	const char before = field[at - 1];
	return before == ' ' || before == '-' || before == '(' || before == '.' || before == '_';
}

// A repeated word is kept once, in first-seen order, so typing it twice does not raise a track's
// score.
std::vector<std::string> wordsOf(std::string_view folded)
{
	std::vector<std::string> words;
	size_t i = 0;
	while (i < folded.size()) {
		while (i < folded.size() && folded[i] == ' ')
			i++;
		size_t end = i;
		while (end < folded.size() && folded[end] != ' ')
			end++;
		if (end > i) {
			std::string word(folded.substr(i, end - i));
			if (std::find(words.begin(), words.end(), word) == words.end())
				words.push_back(std::move(word));
		}
		i = end;
	}
	return words;
}

} // namespace

// Index and query must both go through this fold, or they would not match. As newlines become
// spaces here, a '\n' in the index can only be the end of a field.
std::string foldForSearch(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size();) {
		size_t length = 1;
		const uint32_t cp = decode(text, i, length);
		if (cp < 0x80) {
			const char c = static_cast<char>(cp);
			// Separators of the fields and of the words are spaces here.
			out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c == '\n' || c == '\t' ? ' ' : c;
		} else if (cp != kMalformed && cp >= 0xC0 && cp <= 0x24F && *kLatin[cp - 0xC0]) {
			out += kLatin[cp - 0xC0];
		} else if (cp < 0x300 || cp > 0x36F) { // combining accents are dropped
			// The original bytes are copied, so other scripts still match themselves. Dropping the
			// accents makes "e" followed by U+0301 fold to "e", just as the single character does.
			out.append(text.substr(i, length));
		}
		i += length;
	}
	return out;
}

TrackSearch::TrackSearch(std::shared_ptr<const TrackList> tracks) : tracks_(std::move(tracks))
{
	// A null list gives an index without tracks: starts_ then holds one entry and search returns
	// nothing.
	const size_t n = tracks_ ? tracks_->size() : 0;
	starts_.reserve(n + 1);
	for (size_t i = 0; i < n; i++) {
		starts_.push_back(static_cast<uint32_t>(text_.size()));
		const Track t = tracks_->track(i);
		// The order title, artist, album, file name must stay in step with kWeight in search.
		for (const std::string *field : {&t.title, &t.artist, &t.album}) {
			text_ += foldForSearch(*field);
			text_ += '\n';
		}
		text_ += foldForSearch(fileNameOf(t.path));
		text_ += '\n';
	}
	// One extra start marks the end of the last track, so starts_[position + 1] is valid for every
	// position.
	starts_.push_back(static_cast<uint32_t>(text_.size()));
}

std::vector<size_t> TrackSearch::search(std::string_view query, size_t limit) const
{
	const std::string folded = foldForSearch(query);
	const std::vector<std::string> words = wordsOf(folded);
	if (words.empty() || limit == 0 || starts_.size() < 2)
		return {};
	std::string whole;
	for (const std::string &w : words)
		whole += (whole.empty() ? "" : " ") + w;
	// The longest word leads: the fewest tracks hold it, and only those are looked at further.
	const std::string &lead = *std::max_element(words.begin(), words.end(),
						    [](const auto &a, const auto &b) { return a.size() < b.size(); });
	struct Hit
	{
		int score;
		size_t position;
	};
	std::vector<Hit> hits;
	size_t from = 0;
	// The lead word holds no newline, so a match lies within one field of one track.
	while ((from = text_.find(lead, from)) != std::string::npos) {
		// The last start not after the match is its track. With starts 0, 30, 75, a match at 40 or
		// at 30 itself gives upper_bound index 2, less one: track 1.
		const size_t position = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(),
									     static_cast<uint32_t>(from)) -
							    starts_.begin()) -
					1;
		const std::string_view record(text_.data() + starts_[position],
					      starts_[position + 1] - starts_[position]);
		std::string_view fields[4];
		size_t at = 0;
		for (std::string_view &field : fields) {
			const size_t end = record.find('\n', at);
			field = record.substr(at, end - at);
			at = end + 1;
		}
		static const int kWeight[4] = {8, 4, 2, 1}; // title, artist, album, file name
		int score = 0;
		// Each word counts once, in its best field, and the words may be spread over different
		// fields. For "coltrane blue", a title "Blue Train" gives 8 + 4 for a word start and the
		// artist "John Coltrane" gives 4: 16 in all.
		for (const std::string &word : words) {
			int best = 0;
			for (int f = 0; f < 4; f++) {
				const size_t found = fields[f].find(word);
				if (found == std::string_view::npos)
					continue;
				best = std::max(best, kWeight[f] + (f == 0 && startsAWord(fields[0], found) ? 4 : 0));
			}
			// A word found in no field rules the track out, whatever the others scored.
			if (!best) {
				score = 0;
				break;
			}
			score += best;
		}
		// A title equal to the whole query gets 32 more: "blue train" on the title "Blue Train"
		// scores 12 + 12 + 32 = 56.
		if (score) {
			if (fields[0] == whole)
				score += 32;
			hits.push_back({score, position});
		}
		// Skipping the rest of this track keeps it from being listed twice when the lead word
		// occurs in it again.
		from = starts_[position + 1]; // the next track
	}
	const size_t keep = std::min(limit, hits.size());
	// Just the first `keep` hits need sorting. Equal scores go by position, so the result order is
	// the same each time.
	std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(),
			  [](const Hit &a, const Hit &b) {
				  return a.score != b.score ? a.score > b.score : a.position < b.position;
			  });
	std::vector<size_t> out;
	out.reserve(keep);
	for (size_t i = 0; i < keep; i++)
		out.push_back(hits[i].position);
	return out;
}

std::shared_ptr<const TrackSearch> SearchIndex::forLibrary(const std::shared_ptr<const TrackList> &tracks)
{
	{
		// Lists are compared by pointer, not by content: a new list with equal tracks gets a new
		// index.
		std::lock_guard<std::mutex> lock(mutex_);
		if (current_ && current_->tracks() == tracks)
			return current_;
	}
	// Built without the lock, so a large library does not block other callers. Two threads may
	// both build; each gets a usable index and the later one stored stays.
	auto built = std::make_shared<const TrackSearch>(tracks);
	std::lock_guard<std::mutex> lock(mutex_);
	current_ = built;
	return built;
}

int64_t SearchIndex::best(const std::shared_ptr<const TrackList> &tracks, std::string_view query)
{
	// The returned shared pointer keeps the index alive until the search is over, even if another
	// thread replaces current_ meanwhile.
	const std::vector<size_t> found = forLibrary(tracks)->search(query, 1);
	return found.empty() ? -1 : static_cast<int64_t>(found[0]);
}
