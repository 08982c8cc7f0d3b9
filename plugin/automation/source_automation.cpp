#include "plugin/overlay_source.h"

#include "automation_feed.h"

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
	if (s->automation)
		s->automation->setFiles(obs_data_get_string(settings, "now_playing_folder"),
					obs_data_get_string(settings, "now_playing_template"));
}

// The tick's snapshot, compared with the last: the lists and the copy for the automation thread are made
// only when something the outlets show changed.
void feedAutomation(OverlaySource *s, const StateSnapshot &state)
{
	if (!s->automation || !s->musicServer)
		return;
	if (!s->automation->changed(state))
		return;
	NowPlaying moment;
	const char *name = obs_source_get_name(s->source);
	moment.sourceName = name ? name : "";
	if (s->musicServer->port() > 0)
		moment.baseUrl = s->musicServer->baseUrl();
	moment.upNext = s->musicServer->upNext(NowPlayingFiles::kUpNextLines);
	moment.history = s->musicServer->history(NowPlayingFiles::kHistoryLines);
	moment.state = state;
	s->automation->post(std::move(moment));
}
