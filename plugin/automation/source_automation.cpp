/*
 * Carries a source's playback state to its AutomationFeed. Settings updates pass the folder and
 * line template to the feed, while each tick's snapshot is compared with what the feed last saw
 * and, on a change, gathered with the queue, history and lyric line into one NowPlaying that is
 * posted. Nothing is posted until both the feed and the music server exist.
 */
#include "plugin/overlay_source.h"

#include "automation_feed.h"

#include <algorithm>
#include <utility>

void AutomationFeedDeleter::operator()(AutomationFeed *feed) const
{
	delete feed;
}

void startAutomation(OverlaySource *s)
{
	s->automation.reset(new AutomationFeed());
}

void updateAutomation(OverlaySource *s, obs_data_t *settings)
{
	const char *folder = obs_data_get_string(settings, "now_playing_folder");
	s->writesFiles = folder && *folder;
	if (s->automation)
		s->automation->setFiles(folder, obs_data_get_string(settings, "now_playing_template"));
}

// The tick's snapshot, compared with the last: the lists and the copy for the automation thread are made
// only when something the outlets show changed.
void feedAutomation(OverlaySource *s, const StateSnapshot &state, const Lyrics *lyrics)
{
	if (!s->automation || !s->musicServer)
		return;
	std::string line;
	const bool sung =
		state.hasTrack && !state.stopped && lyricLineAt(lyrics, s->automation->lyricClock(state), line);
	// Asked before the test below, so that the short circuit of && cannot skip it on a tick where
	// the state changed too.
	const bool lineChanged = s->automation->lyricChanged(sung, line);
	if (!s->automation->changed(state) && !lineChanged)
		return;
	NowPlaying moment;
	const char *name = obs_source_get_name(s->source);
	moment.sourceName = name ? name : "";
	if (s->musicServer->port() > 0)
		moment.baseUrl = s->musicServer->baseUrl();
	moment.upNext = s->musicServer->upNext(NowPlayingFiles::kUpNextLines);
	moment.history = s->musicServer->history(NowPlayingFiles::kHistoryLines);
	moment.state = state;
	moment.hasLyricLine = sung;
	moment.lyricLine = std::move(line);
	if (state.requestSerial > s->automation->announcedRequests()) {
		// Starts at the snapshot's serial and rises with the entries: with 4 announced, a snapshot
		// at 6 and entries 5, 6 and 7, it ends at 7, so a request queued after the snapshot is not
		// announced twice.
		uint64_t upTo = state.requestSerial;
		const std::vector<RequestEntry> waiting = s->musicServer->player().requestList();
		for (RequestEntry &entry :
		     s->musicServer->player().requestsQueuedSince(s->automation->announcedRequests())) {
			// Places count from 1; 0 stays when the entry is not in the waiting list read above.
			size_t position = 0;
			for (size_t i = 0; i < waiting.size() && !position; i++)
				if (waiting[i].serial == entry.serial)
					position = i + 1;
			upTo = std::max(upTo, entry.serial);
			moment.queued.push_back(NowPlaying::Queued{std::move(entry), position});
		}
		s->automation->announceRequestsUpTo(upTo);
	}
	s->automation->post(std::move(moment));
}
