#include "player.h"

#include "track_path.h"

// The request queue: tracks asked for play before the play order goes on. A requested track plays the
// way one whose file left the library does (detached from the order, whose next track waits at index),
// so the order resumes exactly where it was once the requests are played.

RequestOutcome Player::requestTrack(const std::string &id, const std::string &requester, bool playNow)
{
	RequestOutcome out;
	std::shared_ptr<const TrackList> tracks;
	{
		std::lock_guard<std::mutex> lock(mutex);
		tracks = library;
	}
	const int64_t found = tracks->find(id);
	if (found < 0) {
		out.status = RequestOutcome::NotFound;
		return out;
	}
	Track track = tracks->track(static_cast<size_t>(found));
	const std::string name = requesterName(requester);
	std::lock_guard<std::mutex> lock(mutex);
	if (playNow) {
		// Played now, it does not wait in the queue as well.
		requests.filter([&track](const RequestEntry &e) { return e.track.path != track.path; });
		requests.pushFront(std::move(track), name);
		observeLocked();
		startRequestLocked();
		state = PlayState::Playing;
		observeLocked();
		out.status = RequestOutcome::Queued;
		out.entry = currentRequest;
		out.position = 0;
		return out;
	}
	std::vector<std::string> recent;
	for (const Track &t : played.newestFirst(requests.rules.noRepeat))
		recent.push_back(t.id);
	const RequestRefusal refusal = requests.check(track, name, currentTrackLocked(), recent);
	if (refusal != RequestRefusal::None) {
		out.status = RequestOutcome::Refused;
		out.error = refusalText(refusal, requests.rules);
		return out;
	}
	out.position = requests.push(std::move(track), name);
	out.entry = requests.entries().back();
	out.status = RequestOutcome::Queued;
	orderChanges++;
	requestVersion++;
	return out;
}

bool Player::startRequestLocked()
{
	RequestEntry entry;
	if (!requests.popFront(entry))
		return false;
	// The order's next track waits at index: after a track of the order that is the one after it (unless
	// it stood stopped at its start, unheard: then it is itself), after a detached one (a request, a gone
	// file) it is already there.
	if (!detached && index >= 0 && state != PlayState::Stopped)
		index++;
	else if (index < 0)
		index = 0;
	detached = true;
	detachedTrack = std::move(entry.track);
	currentRequest = entry;
	currentRequest.track = detachedTrack;
	playingRequest = true;
	generation++;
	requestVersion++;
	orderChanges++;
	seekTo = -1.0;
	setPosition(0.0);
	duration = 0.0;
	return true;
}

std::vector<RequestEntry> Player::requestList(std::optional<RequestEntry> *playing)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (playing && playingRequest)
		*playing = currentRequest;
	else if (playing)
		playing->reset();
	return {requests.entries().begin(), requests.entries().end()};
}

bool Player::refusesAnyRequest(const std::string &requester, std::string &error)
{
	const std::string name = requesterName(requester);
	std::lock_guard<std::mutex> lock(mutex);
	const RequestRefusal refusal = requests.precheck(name);
	if (refusal == RequestRefusal::None)
		return false;
	error = refusalText(refusal, requests.rules);
	return true;
}

bool Player::removeRequest(size_t position)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (!requests.remove(position))
		return false;
	orderChanges++;
	requestVersion++;
	return true;
}

bool Player::moveRequest(size_t from, size_t to)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (!requests.move(from, to))
		return false;
	orderChanges++;
	requestVersion++;
	return true;
}

void Player::setRequestRules(const RequestRules &rules)
{
	std::lock_guard<std::mutex> lock(mutex);
	requests.rules = rules;
}

std::vector<RequestEntry> Player::requestsQueuedSince(uint64_t serial)
{
	std::lock_guard<std::mutex> lock(mutex);
	return requests.queuedSince(serial);
}

std::vector<StoredRequest> Player::requestsToStore()
{
	std::lock_guard<std::mutex> lock(mutex);
	std::vector<StoredRequest> out = pendingRestore;
	for (const RequestEntry &e : requests.entries())
		out.push_back(StoredRequest{e.track.path, e.requester});
	return out;
}

void Player::restoreRequests(std::vector<StoredRequest> stored)
{
	std::lock_guard<std::mutex> lock(mutex);
	// Older than anything asked for since the start: they go first, once the library holds them.
	stored.insert(stored.end(), pendingRestore.begin(), pendingRestore.end());
	pendingRestore = std::move(stored);
	if (!library->empty())
		resolveRestoredLocked();
}

void Player::resolveRestoredLocked()
{
	if (pendingRestore.empty())
		return;
	std::vector<Track> tracks;
	std::vector<std::string> names;
	for (const StoredRequest &s : pendingRestore) {
		const int64_t found = library->find(encodeTrackId(s.path));
		if (found < 0)
			continue;
		Track track = library->track(static_cast<size_t>(found));
		bool queued = false;
		for (const RequestEntry &e : requests.entries())
			queued = queued || e.track.path == track.path;
		for (const Track &t : tracks)
			queued = queued || t.path == track.path;
		if (!queued && requests.entries().size() + tracks.size() < requests.rules.capacity) {
			tracks.push_back(std::move(track));
			names.push_back(requesterName(s.requester));
		}
	}
	pendingRestore.clear();
	for (size_t i = tracks.size(); i-- > 0;)
		requests.pushFront(std::move(tracks[i]), std::move(names[i]));
	orderChanges++;
	requestVersion++;
}

void Player::refreshRequestsLocked()
{
	// A new library: the requests still in it, with its fields; the others are dropped.
	const TrackList &tracks = *library;
	requests.filter([&tracks](RequestEntry &e) {
		const int64_t found = tracks.find(e.track.id);
		if (found < 0)
			return false;
		e.track = tracks.track(static_cast<size_t>(found));
		return true;
	});
	requestVersion++;
	resolveRestoredLocked();
}
