#include "overlay_source.h"
#include "audio_pump.h"
#include "deck_tap.h"
#include "loudness_stage.h"

#include "player/music_server.h"

// The next track waits in the deck that is not heard: its file loaded, its first moments played into the
// mixer and the child paused, so that it is heard the moment it is needed: from the heard track's last
// sample (gapless), over its last seconds (crossfade), or at once on a command (a short fade). The two
// decks then swap roles, and the one that went out holds the track after.

namespace {

// How long before the end of a track (what the child has left, and what waits in the mixer), or before
// a crossfade starts, the held deck takes over: its child resumes meanwhile (more than a video tick, a
// host that resumes it a tick later, and a child's clock that moves in whole packets).
constexpr int64_t kLeadMs = 250;
// A command's fade (next, previous, a click): short, but no hard cut.
constexpr int64_t kCommandFadeMs = 40;
// A deck holding a track lets it play this far before pausing it: what covers its child's first packets
// after it takes over (and a packet that comes late, all through the track).
constexpr int64_t kHeldMs = 150;
// A held deck that gives no sound for this many ticks (about 5 s) has a file it cannot play.
constexpr int kLoadTicks = 300;

bool isPlaying(const StateSnapshot &snap)
{
	return snap.playing && !snap.stopped;
}

size_t framesOf(const OverlaySource *s, int64_t ms)
{
	return ms > 0 ? static_cast<size_t>(static_cast<uint64_t>(ms) * s->mixer.sampleRate() / 1000) : 0;
}

void onDeckEnded(void *param, calldata_t *)
{
	auto *deck = static_cast<MediaDeck *>(param);
	deck->owner->mixer.ended(deck->index);
}

void stopDeck(OverlaySource *s, MediaDeck &deck)
{
	if (deck.child)
		obs_source_media_stop(deck.child);
	s->mixer.release(deck.index);
	deck.phase = MediaDeck::Phase::Idle;
	deck.path.clear();
}

// Hands a track to the deck to hold. A child that applies settings at once is started here; the host's
// media source starts a new file by itself. Either is paused once the start of the track is in.
void prepare(OverlaySource *s, MediaDeck &deck, const std::string &path)
{
	s->mixer.hold(deck.index);
	float gain = 1.0f;
	if (s->loudness && s->loudness->gainForLoad(*s->musicServer, path, gain))
		s->mixer.setGain(deck.index, gain, true);
	OBSDataAutoRelease settings = deckSettings(path.c_str());
	obs_source_update(deck.child, settings);
	if ((obs_source_get_output_flags(deck.child) & OBS_SOURCE_VIDEO) == 0)
		obs_source_media_restart(deck.child);
	deck.phase = MediaDeck::Phase::Loading;
	deck.path = path;
	deck.ticks = 0;
}

} // namespace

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

void AudioPumpDeleter::operator()(AudioPump *pump) const
{
	delete pump;
}

MediaDeck &spareDeck(OverlaySource *s)
{
	return s->decks[(s->heard + 1) % TrackMixer::kDecks];
}

void createDecks(OverlaySource *s)
{
	audio_t *audio = obs_get_audio();
	s->mixer.configure(audio ? audio_output_get_channels(audio) : 2,
			   audio ? audio_output_get_sample_rate(audio) : 48000);
	for (size_t i = 0; i < TrackMixer::kDecks; i++) {
		MediaDeck &deck = s->decks[i];
		deck.owner = s;
		deck.index = i;
		OBSDataAutoRelease settings = deckSettings("");
		deck.child = createPrivateChild("ffmpeg_source", "vesper_media", settings);
		if (!deck.child) {
			blog(LOG_ERROR, "[Vesper] failed to create ffmpeg_source");
			break;
		}
		obs_source_add_active_child(s->source, deck.child);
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
		if (!deck.tap) {
			blog(LOG_ERROR, "[Vesper] failed to take a media child's sound");
			break;
		}
		signal_handler_connect(obs_source_get_signal_handler(deck.child), "media_ended", onDeckEnded, &deck);
	}
	if (!s->decks[0].tap || !s->decks[1].tap) {
		releaseDecks(s);
		for (MediaDeck &deck : s->decks) {
			deck.tap = nullptr;
			deck.child = nullptr;
		}
		return;
	}
	s->heard = 0;
	s->mediaChild = s->decks[0].child;
	s->pump.reset(new AudioPump(s->source, s->mixer));
	blog(LOG_INFO, "[Vesper] ffmpeg media source ready");
}

void releaseDecks(OverlaySource *s)
{
	s->pump.reset(); // its thread sends nothing more
	for (MediaDeck &deck : s->decks) {
		if (!deck.child)
			continue;
		signal_handler_disconnect(obs_source_get_signal_handler(deck.child), "media_ended", onDeckEnded, &deck);
		detachDeckTap(deck.child, deck.tap);
		obs_source_dec_showing(deck.child);
		obs_source_remove_active_child(s->source, deck.child);
	}
	s->mediaChild = nullptr;
}

bool takeOverLocked(OverlaySource *s, const StateSnapshot &snap, Takeover how, int64_t fadeMs)
{
	MediaDeck &next = spareDeck(s);
	if (!s->mediaChild || next.phase != MediaDeck::Phase::Held || next.path != snap.track.path ||
	    !isPlaying(snap) || s->mixer.held(next.index) == 0)
		return false;
	MediaDeck &old = s->decks[s->heard];
	// The paused child resumes: its next sound follows the held start, which covers the moments until it
	// comes (a host may resume it only at its next tick).
	obs_source_media_play_pause(next.child, false);
	// A heard child that no longer plays gives the fade only what waits of it.
	if (how == Takeover::Fade && obs_source_media_get_state(old.child) != OBS_MEDIA_STATE_PLAYING)
		s->mixer.ended(old.index); // nothing more comes from it: the fade has only its rest
	const int64_t fade = how == Takeover::AfterEnd ? 0 : how == Takeover::Crossfade ? fadeMs : kCommandFadeMs;
	s->mixer.follow(next.index, fade > 0 ? framesOf(s, fade) : 0,
			how == Takeover::Crossfade ? framesOf(s, kLeadMs) : 0);
	s->mixer.setPaused(false);
	if (s->mixer.heard(old.index))
		old.phase = MediaDeck::Phase::Outgoing;
	else
		stopDeck(s, old);
	next.phase = MediaDeck::Phase::Idle;
	next.path.clear();
	s->heard = next.index;
	s->mediaChild = next.child;
	s->mediaLoaded = true;
	s->loadPending = false;
	s->loadedGeneration = snap.generation;
	s->appliedPlaying = snap.playing;
	s->appliedStopped = snap.stopped;
	s->expectedState = OBS_MEDIA_STATE_PLAYING;
	s->expectedTicks = 10;
	return true;
}

void cutHeard(OverlaySource *s)
{
	MediaDeck &other = spareDeck(s);
	if (other.phase == MediaDeck::Phase::Outgoing)
		stopDeck(s, other);
	s->mixer.cut(s->heard);
}

void silenceHeard(OverlaySource *s)
{
	MediaDeck &other = spareDeck(s);
	if (other.phase == MediaDeck::Phase::Outgoing)
		stopDeck(s, other);
	s->mixer.silence(s->heard);
}

void tendDecks(OverlaySource *s, MediaSignals &signals)
{
	MusicServer *player = s->musicServer.get();
	MediaDeck &spare = spareDeck(s);
	if (!player || !spare.child || !s->mediaChild)
		return;
	const StateSnapshot snap = player->snapshot();
	if (spare.phase == MediaDeck::Phase::Outgoing) {
		// A child that ends without saying so (the signal is the host's) has ended all the same.
		const enum obs_media_state state = obs_source_media_get_state(spare.child);
		if (state != OBS_MEDIA_STATE_PLAYING)
			s->mixer.ended(spare.index);
		if (s->mixer.heard(spare.index))
			return;
		stopDeck(s, spare);
	}

	// The next track is held from the moment the heard one is loaded (even while the host still applies
	// that load): the sooner it waits, the sooner a command can take it.
	if (!isPlaying(snap) || !s->mediaLoaded)
		return;
	const std::vector<Track> next = player->upNext(1);
	if (next.empty() || next.front().path.empty()) {
		if (spare.phase != MediaDeck::Phase::Idle)
			stopDeck(s, spare);
		return;
	}
	const std::string &path = next.front().path;
	if (spare.path != path) {
		// A child still playing its last file (a newer host stops it at its next tick) would slip some of
		// that file into the start it is to hold: it is stopped first, and loaded once it has stopped.
		if (obs_source_media_get_state(spare.child) == OBS_MEDIA_STATE_PLAYING) {
			obs_source_media_stop(spare.child);
			return;
		}
		prepare(s, spare, path);
		return;
	}
	if (spare.phase == MediaDeck::Phase::Loading) {
		const size_t held = s->mixer.held(spare.index);
		if (static_cast<int64_t>(held * 1000 / s->mixer.sampleRate()) >= kHeldMs ||
		    (held > 0 && obs_source_media_get_state(spare.child) == OBS_MEDIA_STATE_ENDED)) {
			obs_source_media_play_pause(spare.child, true);
			spare.phase = MediaDeck::Phase::Held;
		} else if (++spare.ticks > kLoadTicks) {
			obs_source_media_stop(spare.child);
			s->mixer.release(spare.index);
			spare.phase = MediaDeck::Phase::Failed;
		}
		return;
	}
	if (spare.phase != MediaDeck::Phase::Held || s->loadPending || s->expectedState != OBS_MEDIA_STATE_NONE ||
	    s->resumeSeek >= 0)
		return;

	// Near the end of the heard track the player moves on as at its end, and the held deck carries on.
	const int64_t t = obs_source_media_get_time(s->mediaChild);
	const int64_t d = obs_source_media_get_duration(s->mediaChild);
	// A crossfade starts once the track has no more left than the fade (what it plays past the fade's
	// end is below hearing by then, and goes).
	const int64_t crossfade = s->crossfadeMs.load();
	// What the heard track has left to be heard: the child's rest and what waits in the mixer.
	const auto waiting = static_cast<int64_t>(s->mixer.held(s->heard) * 1000 / s->mixer.sampleRate());
	if (t < 0 || d <= 0 || d - t + waiting > crossfade + kLeadMs)
		return;
	player->reportProgress(-1.0, -1.0, true);
	syncLocked(s, true, crossfade > 0 ? Takeover::Crossfade : Takeover::AfterEnd, crossfade);
	signals.add(player->snapshot().playing ? MediaSignal::Started : MediaSignal::Ended);
}
