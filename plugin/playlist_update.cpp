#include "overlay_source.h"
#include "playlist_entries.h"

#include "library/loader.h"
#include "session/music_server.h"

#include <chrono>
#include <cstring>

// The playlist half of a settings update. The scan runs on the player's loader thread: update waits for
// it a few milliseconds, so a small playlist is done within update as it always was, and the video
// tick finishes a longer one once its result is in. The finish is the same either way: the loader has
// installed the result (the player Stopped at the first track of the new order); here the media child
// is loaded, the host told the media ended, and a failure logged.

namespace {

constexpr std::chrono::milliseconds kUpdateBudget{5};

void scanProgress(void *data, calldata_t *cd)
{
	auto *s = static_cast<OverlaySource *>(data);
	LoaderProgress progress;
	if (s && s->musicServer)
		progress = s->musicServer->loader().progress();
	bool pending = false;
	if (s) {
		std::lock_guard<std::mutex> lock(s->mediaMutex);
		pending = s->pendingPlaylist != 0;
	}
	calldata_set_bool(cd, "scanning", progress.scanning);
	calldata_set_int(cd, "files", static_cast<long long>(progress.files));
	calldata_set_int(cd, "tags_read", static_cast<long long>(progress.tagsRead));
	calldata_set_bool(cd, "pending", pending);
	calldata_set_int(cd, "follow_scans", static_cast<long long>(progress.followScans));
}

} // namespace

void addScanProgressProc(OverlaySource *s)
{
	proc_handler_add(
		obs_source_get_proc_handler(s->source),
		"void get_scan_progress(out bool scanning, out int files, out int tags_read, out bool pending, "
		"out int follow_scans)",
		scanProgress, s);
}

void requestPlaylistUpdate(OverlaySource *s, obs_data_t *settings, bool keepPlaying)
{
	ScanOptions options;
	const char *names = obs_data_get_string(settings, "track_names");
	options.tagNames = names && strcmp(names, "tags") == 0;
	const uint64_t ticket =
		s->musicServer->loader().requestPlaylist(readPlaylistEntries(settings), s->shuffle, s->loop, options,
							 obs_data_get_bool(settings, "follow_folders"), keepPlaying);
	// The loader may take a moment: wait for it before the media lock, which the controls share.
	PlaylistOutcome ignored;
	s->musicServer->loader().playlistOutcome(ticket, ignored, kUpdateBudget);
	MediaSignals signals;
	{
		std::lock_guard<std::mutex> lock(s->mediaMutex);
		s->pendingPlaylist = ticket;
		finishPlaylistLocked(s, std::chrono::milliseconds(0), signals);
	}
	emitSignals(s, signals);
}

void finishPlaylistLocked(OverlaySource *s, std::chrono::milliseconds wait, MediaSignals &signals)
{
	if (!s->pendingPlaylist || !s->musicServer)
		return;
	PlaylistOutcome outcome;
	if (!s->musicServer->loader().playlistOutcome(s->pendingPlaylist, outcome, wait))
		return;
	s->pendingPlaylist = 0;
	if (outcome.superseded)
		return; // a newer update is on its way
	const ScanReport &r = outcome.report;
	if (r.tracks > 0 || r.seconds > 0)
		blog(LOG_DEBUG, "[Vesper] scan: %llu tracks in %.3f s (%llu tags read, %llu from cache)",
		     static_cast<unsigned long long>(r.tracks), r.seconds, static_cast<unsigned long long>(r.tagsRead),
		     static_cast<unsigned long long>(r.tagsCached));
	if (r.playlistMissing > 0)
		blog(LOG_WARNING, "[Vesper] playlist: %llu items of playlist files not found",
		     static_cast<unsigned long long>(r.playlistMissing));
	if (r.playlistCapped)
		blog(LOG_WARNING, "[Vesper] playlist: playlist files name more than %llu tracks; the rest is left out",
		     static_cast<unsigned long long>(kMaxPlaylistTracks));
	if (r.playlistRemote > 0)
		blog(LOG_WARNING, "[Vesper] playlist: %llu items of playlist files on other machines left out",
		     static_cast<unsigned long long>(r.playlistRemote));
	if (!outcome.ok)
		blog(LOG_WARNING, "[Vesper] playlist: %s", outcome.message.c_str());
	// The install moved the player's generation (or emptied it): the child follows by that one road.
	s->unplayableRun = 0;
	s->unplayableNamed.clear();
	syncLocked(s, false);
	if (outcome.keptPlaying)
		return; // the music goes on: nothing ended, and the first library came in before
	signals.add(MediaSignal::Ended);

	// The first playlist of a source that was shown before it arrived (OBS starting with the source on the
	// program, a library too large for update's wait): shown now, it plays as its activation would have
	// ("always play" does nothing on activation, so it waits as it would had the scan been quick). Later
	// updates leave the player stopped.
	const bool first = !s->firstPlaylistDone;
	s->firstPlaylistDone = true;
	s->resumeCued = false;
	if (first && outcome.ok && resumeLocked(s, signals))
		return; // where the saved scene collection left it
	s->resume.reset();
	if (first && outcome.ok && s->shown)
		signals.add(applyActivation(s));
}
