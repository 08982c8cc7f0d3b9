#include "deck_playback.h"
#include "audio_pump.h"
#include "deck_tap.h"

#include <util/platform.h>

#include <algorithm>

// The next track waits in the deck that is not heard: its file loaded, its first moments played into the
// mixer and the child paused, so that it is heard the moment it is needed: from the heard track's last
// sample (gapless), over its last seconds (crossfade), or at once on a command (a short fade). The two
// decks then swap roles, and the one that went out holds the track after.
//
// The held deck is told to follow the heard one shortly before the end, and its child is resumed only
// just before its sound is due: what it then delivers meets what it holds, so the sound waiting in the
// mixer stays the same length from one track to the next, however many follow each other.

namespace {

constexpr uint64_t kMsNs = 1000000;
// A command's fade (next, previous, a click): short, but no hard cut.
constexpr int64_t kCommandFadeMs = 40;
// A deck holding a track lets it play this far before pausing it: what covers its child's first packets
// after it takes over (a host may resume it only at its next frame) and a packet that comes late.
constexpr int64_t kHeldMs = 150;
// The held deck follows the heard one once this much of the heard track is left (before a crossfade:
// this much before the fade starts).
constexpr int64_t kFollowMs = 500;
// Its child resumes once its first sound is due within this long (and a video frame): what it delivers
// from then on lands behind what it holds, and the held start covers the moments until it comes.
constexpr uint64_t kResumeAheadNs = 40 * kMsNs;
// A child asked for a state shows it within this long (a newer host acts at the child's next frame);
// until then what it reports still belongs to what it did before.
constexpr uint64_t kSettleNs = 300 * kMsNs;
// A child asked to play that has given no sound for this long cannot play its file.
constexpr uint64_t kNoSoundNs = 3000 * kMsNs;
// With no mix pulling the sound (a host without audio), a track is over when its child has ended.
constexpr uint64_t kNoPullNs = 500 * kMsNs;

#ifdef VESPER_TEST_SEAMS
std::function<void()> &afterChildUpdate()
{
	static std::function<void()> hook;
	return hook;
}
#endif

bool isPlaying(const StateSnapshot &snap)
{
	return snap.playing && !snap.stopped;
}

// A source type that draws video gets its settings applied at its next video tick, not during
// obs_source_update (the host's ffmpeg_source does, and starts playing the new file by itself then).
bool appliesUpdatesLater(obs_source_t *child)
{
	return (obs_source_get_output_flags(child) & OBS_SOURCE_VIDEO) != 0;
}

obs_data_t *deckSettings(const char *path)
{
	obs_data_t *settings = obs_data_create();
	obs_data_set_bool(settings, "is_local_file", true);
	obs_data_set_string(settings, "local_file", path);
	obs_data_set_bool(settings, "looping", false);
	obs_data_set_bool(settings, "clear_on_media_end", true);
	obs_data_set_bool(settings, "restart_on_activate", false);
	obs_data_set_bool(settings, "close_when_inactive", false);
	obs_data_set_bool(settings, "hw_decode", false);
	return settings;
}

int64_t msOf(size_t frames, uint32_t rate)
{
	return static_cast<int64_t>(static_cast<uint64_t>(frames) * 1000 / (rate ? rate : 48000));
}

size_t framesOf(int64_t ms, uint32_t rate)
{
	return ms > 0 ? static_cast<size_t>(static_cast<uint64_t>(ms) * rate / 1000) : 0;
}

} // namespace

#ifdef VESPER_TEST_SEAMS
void DeckPlayback::setAfterChildUpdateForTests(std::function<void()> hook)
{
	afterChildUpdate() = std::move(hook);
}
#endif

DeckPlayback::DeckPlayback(obs_source_t *owner, const char *childName, ChildFactory makeChild) : owner_(owner)
{
	audio_t *audio = obs_get_audio();
	mixer_.configure(audio ? audio_output_get_channels(audio) : 2,
			 audio ? audio_output_get_sample_rate(audio) : 48000);
	pump_ = std::make_unique<AudioPump>(owner_, mixer_); // before any child can deliver sound
	for (size_t i = 0; i < TrackMixer::kDecks; i++) {
		MediaDeck &deck = decks_[i];
		deck.owner = this;
		deck.index = i;
		OBSDataAutoRelease settings = deckSettings("");
		deck.child = makeChild("ffmpeg_source", childName, settings);
		if (!deck.child)
			return;
		obs_source_add_active_child(owner_, deck.child);
		// Always shown: the host's media source plays a restart only while it is shown, and this one must
		// play whenever the player says, also for a hidden source set to always play.
		obs_source_inc_showing(deck.child);
		obs_source_set_volume(deck.child, 1.0f);
		obs_source_set_muted(deck.child, false);
		// On no mixer of its own: its sound reaches the mix only as this source's (a host that mixes a
		// source found twice in the audio tree directly would otherwise mix the child too, past this
		// source's mute).
		obs_source_set_audio_mixers(deck.child, 0);
		deck.tap = attachDeckTap(deck);
		if (!deck.tap)
			return;
	}
	heard_ = 0;
	heardChild_ = decks_[0].child;
	// The pump starts with the decks, so that a source played at once finds it in step with the host's
	// mix; unwanted, it leaves a second later.
	pump_->wake();
	ready_ = true;
}

DeckPlayback::~DeckPlayback()
{
	// Its thread sends nothing more, and the decks' sound wakes it no more; it goes once the decks are
	// unhooked, since their sound still comes until then.
	pump_->stop();
	heardChild_ = nullptr;
	for (MediaDeck &deck : decks_) {
		if (!deck.child)
			continue;
		detachDeckTap(deck.child, deck.tap);
		obs_source_dec_showing(deck.child);
		obs_source_remove_active_child(owner_, deck.child);
	}
	// The children and their taps are released with the decks.
}

void DeckPlayback::enumChildren(obs_source_t *parent, obs_source_enum_proc_t callback, void *param) const
{
	const size_t heard = heard_.load();
	for (size_t i = 1; i <= TrackMixer::kDecks; i++) {
		const MediaDeck &deck = decks_[(heard + i) % TrackMixer::kDecks];
		if (deck.child)
			callback(parent, deck.child, param);
	}
}

void DeckPlayback::onAudio(MediaDeck &deck, const struct obs_audio_data *audio, bool muted)
{
	if (!audio)
		return;
	if (muted) {
		mixer_.drop(deck.index); // a muted child is silent at once, not once what waits is out
		return;
	}
	if (audio->frames == 0 || !audio->data[0] || playerStopped_.load(std::memory_order_relaxed))
		return;
	const float *planes[MAX_AV_PLANES] = {};
	for (size_t c = 0; c < mixer_.channels() && c < MAX_AV_PLANES; c++)
		planes[c] = reinterpret_cast<const float *>(audio->data[c]);
	// A heard child that sounds although it has been paused is let through as it comes (what waited at
	// the pause is heard when the player plays on).
	if (playerPaused_.load(std::memory_order_relaxed) && deck.index == heard_.load(std::memory_order_relaxed) &&
	    obs_source_media_get_state(deck.child) == OBS_MEDIA_STATE_PAUSED) {
		mixer_.pushWhilePaused(planes, audio->frames);
		return;
	}
	// The host's media source delivers on its own thread, where its clock stands just after these
	// frames: where in the file they end.
	const int64_t endMs = obs_source_media_get_time(deck.child);
	mixer_.push(deck.index, planes, audio->frames, endMs);
	pump_->wake();
}

float DeckPlayback::gainFor(const std::string &path, bool &known) const
{
	float gain = 1.0f;
	known = gainLookup_ ? gainLookup_(path, gain) : true;
	return gain;
}

void DeckPlayback::setHeardGain(float gain)
{
	mixer_.setGain(heard_, gain, false);
}

bool DeckPlayback::knownUnplayable(const std::string &path) const
{
	const MediaDeck &spare = decks_[(heard_.load() + 1) % TrackMixer::kDecks];
	return ready_ && spare.phase == MediaDeck::Phase::Failed && spare.path == path;
}

void DeckPlayback::notePlayer(const StateSnapshot &snap)
{
	playerStopped_ = snap.stopped;
	playerPaused_ = !snap.playing && !snap.stopped;
}

void DeckPlayback::ask(obs_media_state expected)
{
	expected_ = expected;
	expectedUntilNs_ = os_gettime_ns() + kSettleNs;
}

void DeckPlayback::stopDeck(MediaDeck &deck)
{
	if (deck.child)
		obs_source_media_stop(deck.child);
	mixer_.release(deck.index);
	deck.phase = MediaDeck::Phase::Idle;
	deck.path.clear();
	deck.resumed = false;
	deck.ticket = 0;
}

// The held deck no longer follows the heard one (the heard one goes elsewhere): it holds its track
// again, its child paused if it had been asked to play on.
void DeckPlayback::withdrawFollower()
{
	MediaDeck &spare = spareDeck();
	if (spare.ticket == 0)
		return;
	mixer_.unfollow();
	if (spare.resumed && spare.phase == MediaDeck::Phase::Held)
		obs_source_media_play_pause(spare.child, true);
	spare.resumed = false;
	spare.ticket = 0;
}

// Hands a track to the deck to hold. A child that applies settings at once is started here; the host's
// media source starts a new file by itself. Either is paused once the start of the track is in.
void DeckPlayback::prepare(MediaDeck &deck, const std::string &path, uint64_t now)
{
	mixer_.hold(deck.index);
	bool known = false;
	const float gain = gainFor(path, known);
	if (known)
		mixer_.setGain(deck.index, gain, true);
	OBSDataAutoRelease settings = deckSettings(path.c_str());
	obs_source_update(deck.child, settings);
	if (!appliesUpdatesLater(deck.child))
		obs_source_media_restart(deck.child);
	deck.phase = MediaDeck::Phase::Loading;
	deck.path = path;
	deck.sinceNs = now;
	deck.resumed = false;
	deck.ticket = 0;
}

// Hands the current track's file to the heard child. A child that applies it later is silenced at once
// and matched to the player once the file is in: it starts a new file by itself, and a file it holds
// already (a restart) not at all, depending on the host.
void DeckPlayback::loadFile(const StateSnapshot &snap, Takeover how)
{
	MediaDeck &deck = heardDeck();
	obs_source_t *child = deck.child;
	withdrawFollower();
	mixer_.setPaused(!isPlaying(snap) && !snap.stopped);
	bool known = false;
	const float gain = gainFor(snap.track.path, known);
	if (known)
		mixer_.setGain(deck.index, gain, true);
	// After the end of a track what is left of it is heard to its last sample (the end of the playlist,
	// a next track nobody held); anything else cuts it short.
	mixer_.start(deck.index, 0, how != Takeover::AfterEnd);
	OBSDataAutoRelease settings = deckSettings(snap.track.path.c_str());
	obs_source_update(child, settings);
#ifdef VESPER_TEST_SEAMS
	if (afterChildUpdate())
		afterChildUpdate()();
#endif
	deck.phase = MediaDeck::Phase::Idle;
	loaded_ = true;
	loadedGeneration_ = snap.startGeneration;
	loadedPath_ = snap.track.path;
	appliedPlaying_ = snap.playing;
	appliedStopped_ = snap.stopped;
	awaitingSoundNs_ = 0;
	if (appliesUpdatesLater(child)) {
		obs_source_media_stop(child);
		loadPending_ = true;
		loadTicks_ = 0;
	} else if (isPlaying(snap)) {
		obs_source_media_restart(child);
		ask(OBS_MEDIA_STATE_PLAYING);
		awaitingSoundNs_ = os_gettime_ns();
	} else {
		obs_source_media_stop(child);
		ask(OBS_MEDIA_STATE_STOPPED);
	}
}

// The held deck takes over when it holds the player's track: after the heard one's end (it may have
// followed it already), or faded in at once on a command.
bool DeckPlayback::takeOver(const StateSnapshot &snap, Takeover how)
{
	MediaDeck &next = spareDeck();
	const bool holds = next.phase == MediaDeck::Phase::Held || next.phase == MediaDeck::Phase::Complete ||
			   next.phase == MediaDeck::Phase::Loading;
	if (!holds || next.path != snap.track.path || !isPlaying(snap))
		return false;
	const TrackMixer::Moment m = mixer_.moment(os_gettime_ns());
	if (!m.deck[next.index].sounded)
		return false; // nothing of it in the mixer yet: loaded like any other
	MediaDeck &old = heardDeck();
	// After an end, a follower told to follow (gapless or a crossfade, due within the frame) goes on as
	// told; a command takes it in at once.
	const bool joined = next.ticket != 0 && m.joined >= next.ticket;
	if (!joined && (how == Takeover::Fade || next.ticket == 0)) {
		const int64_t fade = how == Takeover::AfterEnd ? 0 : kCommandFadeMs;
		next.ticket = mixer_.follow(next.index, framesOf(fade, mixer_.sampleRate()));
	}
	// The paused child resumes: its next sound follows the held start, which covers the moments until it
	// comes (a host may resume it only at its next frame). A child that played its whole file stays.
	if (next.phase == MediaDeck::Phase::Held && !next.resumed)
		obs_source_media_play_pause(next.child, false);
	const bool complete = next.phase == MediaDeck::Phase::Complete;
	mixer_.setPaused(false);
	if (mixer_.heard(old.index))
		old.phase = MediaDeck::Phase::Outgoing;
	else
		stopDeck(old);
	loadedPath_ = next.path;
	next.phase = MediaDeck::Phase::Idle;
	next.path.clear();
	next.resumed = false;
	next.ticket = 0;
	heard_ = next.index;
	heardChild_ = next.child;
	loaded_ = true;
	loadPending_ = false;
	loadedGeneration_ = snap.startGeneration;
	appliedPlaying_ = snap.playing;
	appliedStopped_ = snap.stopped;
	awaitingSoundNs_ = 0;
	if (complete) {
		expected_ = OBS_MEDIA_STATE_NONE;
		mixer_.ended(next.index);
	} else {
		ask(OBS_MEDIA_STATE_PLAYING);
	}
	return true;
}

// Brings the heard child's play state in line with the player, for a child that holds the current track.
void DeckPlayback::matchState(const StateSnapshot &snap)
{
	MediaDeck &deck = heardDeck();
	obs_source_t *child = deck.child;
	// A stop the player has just made cuts what the mixer holds; a player that was stopped already (the
	// end of the playlist) lets the last track's end be heard.
	const bool stopping = !appliedStopped_;
	appliedPlaying_ = snap.playing;
	appliedStopped_ = snap.stopped;
	const enum obs_media_state state = obs_source_media_get_state(child);
	// The mixer follows at once: a pause is heard now, and what waited is heard when it plays on.
	mixer_.setPaused(!isPlaying(snap) && !snap.stopped);
	const TrackMixer::Moment m = mixer_.moment(os_gettime_ns());
	MediaDeck &spare = spareDeck();
	if (isPlaying(snap)) {
		// A child that has delivered its whole file has nothing more to play: the mixer still holds its
		// end (a restart would play it again from the start).
		const bool delivered = m.deck[deck.index].ended;
		if (state == OBS_MEDIA_STATE_STOPPED || state == OBS_MEDIA_STATE_NONE ||
		    (state == OBS_MEDIA_STATE_ENDED && !delivered)) {
			// (What the child played of its file by itself after a load comes again.)
			mixer_.restart(deck.index);
			obs_source_media_restart(child);
			ask(OBS_MEDIA_STATE_PLAYING);
			awaitingSoundNs_ = os_gettime_ns();
		} else if (state == OBS_MEDIA_STATE_PAUSED) {
			obs_source_media_play_pause(child, false);
			ask(OBS_MEDIA_STATE_PLAYING);
		}
	} else if (!snap.stopped) {
		if (state == OBS_MEDIA_STATE_PLAYING) {
			obs_source_media_play_pause(child, true);
			ask(OBS_MEDIA_STATE_PAUSED);
		}
		// A follower already playing on pauses too, or it would run ahead of the pause.
		if (spare.ticket != 0 && spare.resumed && spare.phase == MediaDeck::Phase::Held) {
			obs_source_media_play_pause(spare.child, true);
			spare.resumed = false;
		}
	} else {
		withdrawFollower();
		if (state != OBS_MEDIA_STATE_STOPPED && state != OBS_MEDIA_STATE_NONE) {
			obs_source_media_stop(child);
			ask(OBS_MEDIA_STATE_STOPPED);
			if (stopping)
				mixer_.silence(deck.index); // what the mixer still holds is not heard either
		}
		awaitingSoundNs_ = 0;
	}
}

void DeckPlayback::apply(const StateSnapshot &snap, bool reload, Takeover how)
{
	if (!ready_)
		return;
	notePlayer(snap);
	MediaDeck &deck = heardDeck();
	if (!snap.hasTrack || snap.track.path.empty()) {
		withdrawFollower();
		// Once: the same empty player applied again (its install, then its stop) finds the child asked to
		// stop already, though a host that acts at the child's next frame may not show it yet.
		if (loaded_ || expected_ != OBS_MEDIA_STATE_STOPPED) {
			obs_source_media_stop(deck.child);
			ask(OBS_MEDIA_STATE_STOPPED);
		}
		mixer_.silence(deck.index);
		loaded_ = false;
		loadPending_ = false;
		awaitingSoundNs_ = 0;
		return;
	}
	if (reload || snap.startGeneration != loadedGeneration_ || !loaded_) {
		if (!takeOver(snap, how))
			loadFile(snap, how);
		return;
	}
	if (!loadPending_) // a pending load is matched when it has been applied
		matchState(snap);
}

void DeckPlayback::seek(int64_t ms)
{
	if (!ready_)
		return;
	MediaDeck &deck = heardDeck();
	// Past the end of the file is its end (where the next track takes over).
	const int64_t duration = obs_source_media_get_duration(deck.child);
	if (duration > 0 && ms > duration)
		ms = duration;
	withdrawFollower();
	obs_source_media_set_time(deck.child, ms);
	// Heard from there only: what was heard fades out, and what the child still delivers from before
	// the seek (a newer host seeks at its next frame) is not kept.
	mixer_.start(deck.index, ms);
	mixer_.setDuration(deck.index, duration);
}

bool DeckPlayback::where(const StateSnapshot &snap, uint64_t atNs, double &position, double &duration)
{
	if (!ready_ || !loaded_ || loadPending_)
		return false;
	MediaDeck &deck = heardDeck();
	const int64_t t = obs_source_media_get_time(deck.child);
	const int64_t d = obs_source_media_get_duration(deck.child);
	// Paused, the position is where the sound stops: after what had been handed to the host is heard.
	const TrackMixer::Moment m = mixer_.moment(isPlaying(snap) ? atNs : UINT64_MAX / 2);
	const TrackMixer::DeckView &view = m.deck[deck.index];
	// The position of the child's newest sound less what has not been heard yet. A child whose sound says
	// nothing yet (or whose clock was set elsewhere) is taken at its word.
	int64_t ms = t;
	if (view.sounded && view.heardMs >= 0 && (view.ended || t < 0 || std::llabs(view.heardMs - t) < 2000))
		ms = view.heardMs;
	if (ms < 0 || d < 0)
		return false;
	position = ms / 1000.0;
	duration = d / 1000.0;
	return true;
}

DeckReport DeckPlayback::tick(const StateSnapshot &snap, const std::string &nextPath, uint64_t frameNs)
{
	DeckReport report;
	if (!ready_)
		return report;
	const uint64_t now = os_gettime_ns();
	// What the listener hears in the middle of the frame this tick stands for.
	const uint64_t heardAt = now + frameNs / 2;
	notePlayer(snap);
	if (isPlaying(snap))
		pump_->wake();
	MediaDeck &spare = spareDeck();
	if (spare.phase == MediaDeck::Phase::Outgoing && !mixer_.heard(spare.index))
		stopDeck(spare);
	// The player moved to another track (or lost its track) by a road that did not bring the decks along.
	if (snap.hasTrack ? (!loaded_ || snap.startGeneration != loadedGeneration_) : loaded_) {
		apply(snap, true);
		return report;
	}
	if (!loaded_)
		return report;
	if (loadPending_) {
		// A deferred load is in once the child has ticked since it was asked for: by our second tick after
		// it, whatever order the host ticks the two sources in.
		if (++loadTicks_ < 2)
			return report;
		loadPending_ = false;
		matchState(snap);
	}

	MediaDeck &deck = heardDeck();
	obs_source_t *child = deck.child;
	const enum obs_media_state state = obs_source_media_get_state(child);
	if (expected_ != OBS_MEDIA_STATE_NONE && (state == expected_ || now > expectedUntilNs_))
		expected_ = OBS_MEDIA_STATE_NONE;
	// The child has done what it was last asked (or is taking too long to): its state is its own again.
	// Until then an ENDED is the old file's.
	const bool settled = expected_ == OBS_MEDIA_STATE_NONE;
	const int64_t d = obs_source_media_get_duration(child);
	if (d > 0)
		mixer_.setDuration(deck.index, d);
	if (settled && state == OBS_MEDIA_STATE_ENDED && isPlaying(snap))
		mixer_.ended(deck.index); // all of its file is in the mixer
	const TrackMixer::Moment m = mixer_.moment(heardAt);
	const TrackMixer::DeckView &view = m.deck[deck.index];
	report.progress = where(snap, now, report.position, report.duration);
	if (view.sounded)
		awaitingSoundNs_ = 0;

	if (isPlaying(snap) && !loadPending_) {
		// When what the heard deck still holds has been heard (once the frames pulled from it are).
		const bool leads = m.lead == static_cast<int>(deck.index);
		const uint64_t drained = std::max(now, view.pulledNs) + mixer_.framesNs(view.held);
		// The follower is heard (or is, within this frame): the track it holds is the player's now.
		if (spare.ticket != 0 && (m.joined >= spare.ticket || (leads && m.untilKnown))) {
			const uint64_t joinAt = m.joined >= spare.ticket
							? m.joinNs
							: std::max(now, view.pulledNs) + mixer_.framesNs(m.untilNext);
			if (joinAt <= heardAt) {
				report.over = true;
				report.overAtNs = joinAt;
				return report;
			}
		}
		// The last sample is heard and nothing follows (or nothing pulls the sound at all).
		const bool noPull = now > m.lastPullNs + kNoPullNs;
		if (view.ended && view.sounded && leads && m.next == TrackMixer::kNone &&
		    ((m.doneNs != 0 ? m.doneNs : drained) <= heardAt || noPull)) {
			report.over = true;
			return report;
		}
		// A child asked to play that ends or goes quiet without a sound cannot play its file.
		if (settled && !view.sounded &&
		    (state == OBS_MEDIA_STATE_ENDED ||
		     (awaitingSoundNs_ != 0 && now > awaitingSoundNs_ + kNoSoundNs))) {
			report.over = true;
			report.failed = true;
			report.failedPath = loadedPath_;
			awaitingSoundNs_ = 0;
			obs_source_media_stop(child);
			mixer_.ended(deck.index); // what follows it need not wait for it
			ask(OBS_MEDIA_STATE_STOPPED);
			return report;
		}
	}
	// Play, pause and stop that reached the player alone; a start the host ran after the pause or stop
	// that followed it: not a sound more; and a pause it ran after the play that followed it (a host that
	// acts at the child's next frame, given both within one): the music goes on.
	if (snap.playing != appliedPlaying_ || snap.stopped != appliedStopped_ ||
	    (settled && state == OBS_MEDIA_STATE_PLAYING && !isPlaying(snap)) ||
	    (settled && state == OBS_MEDIA_STATE_PAUSED && isPlaying(snap)))
		matchState(snap);
	tendSpare(snap, nextPath, m, now, frameNs);
	return report;
}

// The deck that is not heard: its outgoing track, then the next track of the order held, following the
// heard one near its end, and its child resumed just before its sound is due.
void DeckPlayback::tendSpare(const StateSnapshot &snap, const std::string &nextPath, const TrackMixer::Moment &m,
			     uint64_t now, uint64_t frameNs)
{
	MediaDeck &spare = spareDeck();
	MediaDeck &deck = heardDeck();
	if (spare.phase == MediaDeck::Phase::Outgoing || !isPlaying(snap))
		return;
	// The next track is held from the moment the heard one is loaded (even while the host still applies
	// that load): the sooner it waits, the sooner a command can take it.
	if (nextPath.empty()) {
		if (spare.phase != MediaDeck::Phase::Idle) {
			withdrawFollower();
			stopDeck(spare);
		}
		return;
	}
	if (spare.path != nextPath) {
		withdrawFollower();
		// A child still playing its last file would slip some of that file into the start it is to hold:
		// it is stopped first, and loaded once it has stopped.
		if (obs_source_media_get_state(spare.child) == OBS_MEDIA_STATE_PLAYING) {
			obs_source_media_stop(spare.child);
			return;
		}
		prepare(spare, nextPath, now);
		return;
	}
	const TrackMixer::DeckView &held = m.deck[spare.index];
	const uint32_t rate = mixer_.sampleRate();
	// Its length makes its last packet its end, as soon as it comes.
	const int64_t spareLength = obs_source_media_get_duration(spare.child);
	if (spareLength > 0 && spare.phase != MediaDeck::Phase::Failed)
		mixer_.setDuration(spare.index, spareLength);
	const enum obs_media_state spareState = obs_source_media_get_state(spare.child);
	if (spare.resumed && held.sounded && spareState == OBS_MEDIA_STATE_ENDED)
		mixer_.ended(spare.index); // a follower that ran to its end before it was heard
	if (spare.phase == MediaDeck::Phase::Loading) {
		const enum obs_media_state state = spareState;
		if (held.sounded && (held.ended || state == OBS_MEDIA_STATE_ENDED)) {
			spare.phase = MediaDeck::Phase::Complete; // the whole file is in: nothing to pause or resume
			mixer_.ended(spare.index);
		} else if (msOf(held.held, rate) >= kHeldMs && spare.ticket == 0) {
			obs_source_media_play_pause(spare.child, true);
			spare.phase = MediaDeck::Phase::Held;
		} else if (!held.sounded && now > spare.sinceNs + kNoSoundNs) {
			obs_source_media_stop(spare.child);
			mixer_.release(spare.index);
			spare.phase = MediaDeck::Phase::Failed;
			return;
		}
	}
	if (loadPending_ || settling() || loadedGeneration_ != snap.startGeneration) {
		return;
	}

	// What is left of the heard track: what its child has still to deliver, and what waits in the mixer.
	const TrackMixer::DeckView &heard = m.deck[deck.index];
	const int64_t d = obs_source_media_get_duration(deck.child);
	if (!heard.sounded || (d <= 0 && !heard.ended))
		return;
	const int64_t rest = heard.ended ? 0 : std::max<int64_t>(0, d - heard.pushedMs);
	const int64_t left = rest + msOf(heard.held, rate);
	const int64_t crossfade = crossfadeMs_.load();
	// A deck still loading its start follows once it is held, unless it would be too late by then: then
	// its child plays on into what follows.
	const bool due =
		static_cast<uint64_t>(std::max<int64_t>(0, left - crossfade)) * kMsNs <= kResumeAheadNs + frameNs;
	const bool holding = spare.phase == MediaDeck::Phase::Held || spare.phase == MediaDeck::Phase::Complete ||
			     (spare.phase == MediaDeck::Phase::Loading && held.sounded && (due || spare.ticket != 0));
	if (!holding) {
		return;
	}
	// What is left before the follower is heard: as the mixer reckons it, or (just told to follow, or
	// before the heard track has ended) from what is left of the heard one.
	int64_t until = m.untilKnown ? msOf(m.untilNext, rate) : left;
	if (spare.ticket == 0) {
		if (left > crossfade + kFollowMs && !heard.ended)
			return;
		// A crossfade starts once the track has no more left than the fade (what it plays past the fade's
		// end is below hearing by then, and goes); a track shorter than the fade fades all through.
		const int64_t fade = std::min(crossfade, left);
		spare.ticket = mixer_.follow(spare.index, fade > 0 ? framesOf(fade, rate) : 0,
					     fade > 0 ? framesOf(left - fade, rate) : 0);
		spare.resumed = spare.phase == MediaDeck::Phase::Loading; // a loading child plays on anyway
		until = left - fade;
	}
	if (spare.resumed || spare.phase != MediaDeck::Phase::Held)
		return;
	// The child resumes just before its sound is due: no sooner, or it would stack up behind what it holds.
	if (static_cast<uint64_t>(std::max<int64_t>(0, until)) * kMsNs <= kResumeAheadNs + frameNs) {
		obs_source_media_play_pause(spare.child, false);
		spare.resumed = true;
	}
}
