/*
 * Connects obs-websocket clients with this plugin's sources in both directions. Registration hands
 * a table of request callbacks to obs-websocket; callbacks that act on one source go through
 * withSource, which finds it by name, holds a reference while the action runs and answers failures
 * in the response's "error" field. The emit functions turn a NowPlaying into event data and send
 * it through the shared vendor handle, which is null until registration succeeds, so before that
 * they do nothing.
 */
#include "websocket_vendor.h"

#include "plugin/overlay_source.h"

#include "player/list_limit.h"
#include "player/track_json.h"
#include "player/track_search.h"

#include <assert.h>
#include <string.h>

#include <obs-websocket-api.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string>

namespace {

constexpr const char *kVendorName = "VesperMusicView";
constexpr const char *kSourceId = "vesper_music_view";

// Written once by the registration and read by the emit functions on other threads, hence atomic.
// Null means that events have nowhere to go.
std::atomic<obs_websocket_vendor> vendor{nullptr};

// A failure travels as ordinary response data, so a callback must return after calling this or it
// would add results beside the error.
void fail(obs_data_t *response, const std::string &message)
{
	obs_data_set_string(response, "error", message.c_str());
}

// The source named by the request's "sourceName", with a reference, when it is one of ours; otherwise
// null, with the error answered.
obs_source_t *ourSource(obs_data_t *request, obs_data_t *response)
{
	const char *name = request ? obs_data_get_string(request, "sourceName") : "";
	if (!name || !*name) {
		fail(response, "sourceName is missing");
		return nullptr;
	}
	// The lookup adds a reference, which this function releases itself on refusal and leaves to
	// the caller on success.
	obs_source_t *source = obs_get_source_by_name(name);
	if (!source) {
		fail(response, std::string("no source is named ") + name);
		return nullptr;
	}
	// The kind is compared before the private data is used, because another plugin's source keeps
	// a different type behind the same pointer. A source of ours without data is refused as well.
	if (strcmp(obs_source_get_unversioned_id(source), kSourceId) != 0 || !obs_obj_get_data(source)) {
		obs_source_release(source);
		fail(response, std::string(name) + " is not a VesperMusicView source");
		return nullptr;
	}
	return source;
}

// The cast holds only for a source whose unversioned id is kSourceId; callers check that first.
// The result can be null when the source has no data.
OverlaySource *sourceData(obs_source_t *source)
{
	return static_cast<OverlaySource *>(obs_obj_get_data(source));
}

// Sets the fields of a JSON document on an obs_data object.
void applyJson(obs_data_t *to, const std::string &json)
{
	// Text that does not parse gives a null document and leaves the target as it was. Applying
	// merges, so fields already set under other names remain.
	OBSDataAutoRelease doc = obs_data_create_from_json(json.c_str());
	if (doc)
		obs_data_apply(to, doc);
}

// Requests that act on one of our sources: the action runs with the source referenced.
template <typename Action>
void withSource(obs_data_t *request, obs_data_t *response, Action action)
{
	obs_source_t *source = ourSource(request, response);
	if (!source)
		return;
	// Non-null here, since ourSource refuses a source without data.
	OverlaySource *s = sourceData(source);
	if (s->musicServer)
		action(source, s);
	else
		fail(response, "the source has no player");
	// Reached after the action and after the missing-player error alike; a return inside an action
	// leaves only the lambda, so the reference is still given back.
	obs_source_release(source);
}

// A media action through the host's media controls, as a hotkey or the host's own buttons do it; the
// answer is the state after it.
void media(obs_data_t *request, obs_data_t *response, void (*act)(obs_source_t *))
{
	withSource(request, response, [&](obs_source_t *source, OverlaySource *s) {
		act(source);
		applyJson(response, s->musicServer->stateJson());
	});
}

// Returns false with the error already answered, so the caller only has to return. An absent limit
// is not an error and gives the default.
bool readLimit(obs_data_t *request, obs_data_t *response, size_t &limit)
{
	limit = kDefaultListLimit;
	if (!obs_data_has_user_value(request, "limit"))
		return true;
	if (listLimitFrom(obs_data_get_double(request, "limit"), limit))
		return true;
	fail(response, kListLimitError);
	return false;
}

void trackList(obs_data_t *request, obs_data_t *response, bool history)
{
	withSource(request, response, [&](obs_source_t *, OverlaySource *s) {
		size_t limit;
		if (!readLimit(request, response, limit))
			return;
		const std::vector<Track> tracks =
			history ? s->musicServer->history(limit) : s->musicServer->upNext(limit);
		applyJson(response, "{\"tracks\":" + trackListJson(tracks) + "}");
	});
}

// A missing "enabled" has to be refused explicitly, because obs_data_get_bool reads an absent
// field as false and a request without it would switch the setting off.
bool flag(obs_data_t *request, obs_data_t *response, bool &enabled)
{
	if (!obs_data_has_user_value(request, "enabled")) {
		fail(response, "enabled is missing");
		return false;
	}
	enabled = obs_data_get_bool(request, "enabled");
	return true;
}

void getSources(obs_data_t *, obs_data_t *response, void *)
{
	OBSDataArrayAutoRelease list = obs_data_array_create();
	obs_enum_sources(
		[](void *param, obs_source_t *source) {
			// Returning true continues the enumeration, so sources of other kinds are passed over
			// without ending it.
			if (strcmp(obs_source_get_unversioned_id(source), kSourceId) != 0)
				return true;
			auto *s = sourceData(source);
			OBSDataAutoRelease item = obs_data_create();
			obs_data_set_string(item, "sourceName", obs_source_get_name(source));
			std::string overlay;
			if (s) {
				// The address is copied under its mutex and the lock dropped before the item is
				// built. A source without data is still listed, with an empty address.
				std::lock_guard<std::mutex> lock(s->addressMutex);
				overlay = s->overlayUrl;
			}
			obs_data_set_string(item, "overlayUrl", overlay.c_str());
			obs_data_array_push_back(static_cast<obs_data_array_t *>(param), item);
			return true;
		},
		list.Get());
	obs_data_set_array(response, "sources", list);
}

void getState(obs_data_t *request, obs_data_t *response, void *)
{
	withSource(request, response, [&](obs_source_t *, OverlaySource *s) {
		applyJson(response, s->musicServer->stateJson());
		// The address is not taken from the state's JSON but added beside its fields, and read
		// under the mutex that guards it.
		std::lock_guard<std::mutex> lock(s->addressMutex);
		obs_data_set_string(response, "overlayUrl", s->overlayUrl.c_str());
	});
}

void play(obs_data_t *rq, obs_data_t *rs, void *)
{
	// The host's second argument means "pause": false plays here, true pauses in the next
	// function.
	media(rq, rs, [](obs_source_t *source) { obs_source_media_play_pause(source, false); });
}

void pause(obs_data_t *rq, obs_data_t *rs, void *)
{
	media(rq, rs, [](obs_source_t *source) { obs_source_media_play_pause(source, true); });
}

void playPause(obs_data_t *rq, obs_data_t *rs, void *)
{
	media(rq, rs, [](obs_source_t *source) {
		// Only a source that is playing gets paused; paused, stopped and ended ones are all told
		// to play.
		const bool playing = obs_source_media_get_state(source) == OBS_MEDIA_STATE_PLAYING;
		obs_source_media_play_pause(source, playing);
	});
}

void stop(obs_data_t *rq, obs_data_t *rs, void *)
{
	media(rq, rs, [](obs_source_t *source) { obs_source_media_stop(source); });
}

void next(obs_data_t *rq, obs_data_t *rs, void *)
{
	media(rq, rs, [](obs_source_t *source) { obs_source_media_next(source); });
}

void previous(obs_data_t *rq, obs_data_t *rs, void *)
{
	media(rq, rs, [](obs_source_t *source) { obs_source_media_previous(source); });
}

void restart(obs_data_t *rq, obs_data_t *rs, void *)
{
	media(rq, rs, [](obs_source_t *source) { obs_source_media_restart(source); });
}

// Seconds in a day: no track is longer.
constexpr double kLongestSeek = 86400.0;

void seek(obs_data_t *request, obs_data_t *response, void *)
{
	withSource(request, response, [&](obs_source_t *source, OverlaySource *s) {
		// A number, not a text or a flag that would read as 0; and within the track (a number past any
		// track's length would not even fit the host's milliseconds).
		obs_data_item_t *item = obs_data_item_byname(request, "seconds");
		const bool number = item && obs_data_item_gettype(item) == OBS_DATA_NUMBER;
		obs_data_item_release(&item);
		const double seconds = obs_data_get_double(request, "seconds");
		// A duration of 0 means the length is not known, and the day's limit stands in for it. For
		// a track of 200 seconds, 200 is accepted and 200.5 refused.
		const double length = s->musicServer->snapshot().duration;
		if (!number || !std::isfinite(seconds) || seconds < 0 ||
		    seconds > (length > 0 ? length : kLongestSeek)) {
			fail(response, "seconds must be a number from 0 to the track's length");
			return;
		}
		// Rounded to the nearest millisecond: 12.3456 seconds becomes 12346. The range check above
		// has to come first, as it keeps the product well within int64_t.
		obs_source_media_set_time(source, static_cast<int64_t>(std::llround(seconds * 1000.0)));
		applyJson(response, s->musicServer->stateJson());
	});
}

void setShuffle(obs_data_t *request, obs_data_t *response, void *)
{
	withSource(request, response, [&](obs_source_t *, OverlaySource *s) {
		bool enabled;
		if (!flag(request, response, enabled))
			return;
		// Shuffle and loop go straight to the music server, since the host's media controls have
		// no such actions.
		s->musicServer->setShuffle(enabled);
		applyJson(response, s->musicServer->stateJson());
	});
}

void setLoop(obs_data_t *request, obs_data_t *response, void *)
{
	withSource(request, response, [&](obs_source_t *, OverlaySource *s) {
		bool enabled;
		if (!flag(request, response, enabled))
			return;
		s->musicServer->setLoop(enabled);
		applyJson(response, s->musicServer->stateJson());
	});
}

// Search and requests. Texts are checked as what they are (a string), never read as numbers.
bool textOf(obs_data_t *request, const char *key, std::string &text)
{
	// The type is read from the item itself, because the typed getter returns an empty string for
	// an absent field and for a number alike. On false, text is left untouched, which lets a
	// caller keep its own default.
	obs_data_item_t *item = obs_data_item_byname(request, key);
	const bool isText = item && obs_data_item_gettype(item) == OBS_DATA_STRING;
	obs_data_item_release(&item);
	if (isText)
		text = obs_data_get_string(request, key);
	return isText;
}

void setTrack(obs_data_t *to, const char *key, const Track &track)
{
	OBSDataAutoRelease fields = obs_data_create();
	// Fields that are not present are left out instead of being sent empty, so a client can tell
	// the two apart.
	for (const TrackField &field : trackFields(track))
		if (field.present)
			obs_data_set_string(fields, field.key, field.value.c_str());
	obs_data_set_obj(to, key, fields);
}

void setRequests(obs_data_t *response, Player &player)
{
	// Stays empty when no request is playing, which becomes a null pointer for the JSON writer.
	// The playing and the waiting requests come from one call.
	std::optional<RequestEntry> playing;
	const std::vector<RequestEntry> waiting = player.requestList(&playing);
	applyJson(response, "{\"requests\":" + requestListJson(playing ? &*playing : nullptr, waiting) + "}");
}

constexpr size_t kDefaultSearchLimit = 10;
constexpr size_t kMaxSearchLimit = 50;

void search(obs_data_t *request, obs_data_t *response, void *)
{
	withSource(request, response, [&](obs_source_t *, OverlaySource *s) {
		std::string query;
		// A query of spaces and tabs alone counts as missing.
		if (!textOf(request, "query", query) || query.find_first_not_of(" \t") == std::string::npos) {
			fail(response, "query must hold a word to search for");
			return;
		}
		size_t limit = kDefaultSearchLimit;
		if (obs_data_has_user_value(request, "limit")) {
			const double n = obs_data_get_double(request, "limit");
			// Written as a negated range so that NaN, for which every comparison is false, is
			// refused too; the floor test then refuses fractions such as 2.5.
			if (!(n >= 1 && n <= kMaxSearchLimit) || std::floor(n) != n) {
				fail(response, "limit must be a whole number from 1 to 50");
				return;
			}
			limit = static_cast<size_t>(n);
		}
		// The first search of a library makes its search text (a moment for a large one), on
		// obs-websocket's thread, never on one of OBS's own.
		const std::shared_ptr<const TrackList> tracks = s->musicServer->player().libraryList();
		std::vector<Track> found;
		for (size_t position : s->musicServer->searchIndex()->forLibrary(tracks)->search(query, limit))
			found.push_back(tracks->track(position));
		applyJson(response, "{\"tracks\":" + trackListJson(found) + "}");
	});
}

// Queues a song by "id" or, when that is absent, empty or not a text, by the best match for
// "query". Both ways end in the same requestTrack call, whose outcome decides between an error and
// the answer with the place, requester and track.
void requestTrack(obs_data_t *request, obs_data_t *response, void *)
{
	withSource(request, response, [&](obs_source_t *, OverlaySource *s) {
		std::string id, query, requester;
		// Optional: the result is ignored and the name stays empty when none is given.
		textOf(request, "requester", requester);
		Player &player = s->musicServer->player();
		if (!textOf(request, "id", id) || id.empty()) {
			if (!textOf(request, "query", query) || query.find_first_not_of(" \t") == std::string::npos) {
				fail(response, "id or query is missing");
				return;
			}
			std::string refused;
			// Asked before the search, so that a requester who would be refused whatever the song
			// does not cost one. With an id there is no search to spare, and the refusal comes
			// from requestTrack below.
			if (player.refusesAnyRequest(requester, refused)) {
				fail(response, refused);
				return;
			}
			// A negative result means no match and leaves the id empty.
			const int64_t best = s->musicServer->searchIndex()->best(player.libraryList(), query);
			if (best >= 0)
				id = player.libraryList()->id(static_cast<size_t>(best));
		}
		// An empty id never reaches the player; the default outcome stands in for its answer.
		const RequestOutcome out = id.empty() ? RequestOutcome{} : player.requestTrack(id, requester);
		if (out.status == RequestOutcome::NotFound) {
			fail(response, "No song matches");
			return;
		}
		if (out.status == RequestOutcome::Refused) {
			fail(response, out.error);
			return;
		}
		obs_data_set_int(response, "position", static_cast<long long>(out.position));
		obs_data_set_string(response, "requester", out.entry.requester.c_str());
		setTrack(response, "track", out.entry.track);
	});
}

void getRequests(obs_data_t *request, obs_data_t *response, void *)
{
	withSource(request, response,
		   [&](obs_source_t *, OverlaySource *s) { setRequests(response, s->musicServer->player()); });
}

// Reads a place counted from 1. The range is tested before the cast, since converting a negative,
// huge or NaN double to size_t is undefined; place is written only on success.
bool placeOf(obs_data_t *request, const char *key, size_t &place)
{
	obs_data_item_t *item = obs_data_item_byname(request, key);
	const bool number = item && obs_data_item_gettype(item) == OBS_DATA_NUMBER;
	obs_data_item_release(&item);
	const double n = obs_data_get_double(request, key);
	if (!number || !(n >= 1 && n <= 1e6) || std::floor(n) != n)
		return false;
	place = static_cast<size_t>(n);
	return true;
}

void removeRequest(obs_data_t *request, obs_data_t *response, void *)
{
	withSource(request, response, [&](obs_source_t *, OverlaySource *s) {
		size_t place = 0;
		if (!placeOf(request, "position", place)) {
			fail(response, "position must be a whole number from 1");
			return;
		}
		if (!s->musicServer->player().removeRequest(place)) {
			fail(response, "No request is at that place");
			return;
		}
		// Removing shifts the places behind it, so the answer is the whole new list and the client
		// need not work out the places for its next request.
		setRequests(response, s->musicServer->player());
	});
}

void moveRequest(obs_data_t *request, obs_data_t *response, void *)
{
	withSource(request, response, [&](obs_source_t *, OverlaySource *s) {
		size_t from = 0, to = 0;
		// Both places are validated before the player is asked, so a bad "to" cannot leave a move
		// half done.
		if (!placeOf(request, "from", from) || !placeOf(request, "to", to)) {
			fail(response, "from and to must be whole numbers from 1");
			return;
		}
		if (!s->musicServer->player().moveRequest(from, to)) {
			fail(response, "No request is at that place");
			return;
		}
		setRequests(response, s->musicServer->player());
	});
}

void getQueue(obs_data_t *rq, obs_data_t *rs, void *)
{
	trackList(rq, rs, false);
}

void getHistory(obs_data_t *rq, obs_data_t *rs, void *)
{
	trackList(rq, rs, true);
}

// The event's common fields: the source and its moment.
obs_data_t *eventData(const NowPlaying &moment)
{
	// The caller owns the new object and must release it; the emit functions do so through
	// OBSDataAutoRelease.
	obs_data_t *data = obs_data_create();
	obs_data_set_string(data, "sourceName", moment.sourceName.c_str());
	obs_data_set_string(data, "state", playbackStateName(moment.state));
	return data;
}

void emit(const char *type, obs_data_t *data)
{
	// The handle is loaded once, so the pointer tested is the pointer used. The data stays the
	// caller's to release.
	if (obs_websocket_vendor v = vendor.load())
		obs_websocket_vendor_emit_event(v, type, data);
}

} // namespace

void registerWebsocketVendor()
{
	obs_websocket_vendor v = obs_websocket_register_vendor(kVendorName);
	if (!v) {
		blog(LOG_INFO, "[Vesper] obs-websocket is not there: no vendor requests");
		return;
	}
	// The names are what clients send, so changing one breaks them; each callback gets a null
	// private pointer, as none uses it.
	const struct
	{
		const char *type;
		obs_websocket_request_callback_function callback;
	} requests[] = {
		{"GetSources", getSources},
		{"GetState", getState},
		{"Play", play},
		{"Pause", pause},
		{"PlayPause", playPause},
		{"Stop", stop},
		{"Next", next},
		{"Previous", previous},
		{"Restart", restart},
		{"Seek", seek},
		{"SetShuffle", setShuffle},
		{"SetLoop", setLoop},
		{"GetQueue", getQueue},
		{"GetHistory", getHistory},
		{"Search", search},
		{"RequestTrack", requestTrack},
		{"GetRequests", getRequests},
		{"RemoveRequest", removeRequest},
		{"MoveRequest", moveRequest},
	};
	for (const auto &r : requests) {
		// One refused request is logged and the rest are still registered.
		if (!obs_websocket_vendor_register_request(v, r.type, r.callback, nullptr))
			blog(LOG_WARNING, "[Vesper] obs-websocket refused the request %s", r.type);
	}
	// Published last, so that no event goes out before the requests have been offered.
	vendor = v;
	blog(LOG_INFO, "[Vesper] obs-websocket vendor %s registered", kVendorName);
}

void emitTrackChanged(const NowPlaying &moment)
{
	// Without a vendor the event data is not even built; the other emit functions begin the same
	// way.
	if (!vendor.load())
		return;
	OBSDataAutoRelease data = eventData(moment);
	const StateSnapshot &state = moment.state;
	obs_data_set_int(data, "index", state.index);
	obs_data_set_int(data, "queueLength", state.queueLength);
	if (state.hasTrack) {
		// The track's fields under "track", as GetState has them, and beside the event's own for a client
		// that reads them flat (a null field absent, as obs-websocket has no null).
		OBSDataAutoRelease fields = obs_data_create();
		for (const TrackField &field : trackFields(state.track))
			if (field.present)
				obs_data_set_string(fields, field.key, field.value.c_str());
		obs_data_set_obj(data, "track", fields);
		// Applying overwrites fields of the same name, so a track field would win over an event
		// field set earlier.
		obs_data_apply(data, fields);
	}
	const std::string cover = coverAddress(moment);
	// Set after the apply above, so no track field can replace it.
	obs_data_set_string(data, "coverAddress", cover.c_str());
	emit("TrackChanged", data);
}

void emitPlaybackStateChanged(const NowPlaying &moment)
{
	if (!vendor.load())
		return;
	OBSDataAutoRelease data = eventData(moment);
	emit("PlaybackStateChanged", data);
}

void emitLyricsLine(const NowPlaying &moment)
{
	if (!vendor.load())
		return;
	OBSDataAutoRelease data = eventData(moment);
	// The event is also sent when no line is sung, with an empty text, which tells a client to
	// clear the one it shows.
	obs_data_set_string(data, "text", moment.hasLyricLine ? moment.lyricLine.c_str() : "");
	emit("LyricsLine", data);
}

void emitRequestQueued(const NowPlaying &moment, const RequestEntry &entry, size_t position)
{
	if (!vendor.load())
		return;
	OBSDataAutoRelease data = eventData(moment);
	obs_data_set_int(data, "position", static_cast<long long>(position));
	obs_data_set_string(data, "requester", entry.requester.c_str());
	setTrack(data, "track", entry.track);
	emit("RequestQueued", data);
}

bool websocketVendorReady()
{
	return vendor.load() != nullptr;
}
