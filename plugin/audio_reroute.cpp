#include "overlay_source.h"

#include "player/music_server.h"

// A media deck's child decodes the music; its packets go to the source's mixer, and from there out as
// this source's own audio (audio_pump.h), so the user sees and controls the sound on the source itself.
// The child's packets are in the host's mixing format already (planar float at the output's rate and
// layout).
void onMediaAudio(MediaDeck *deck, const struct obs_audio_data *audio, bool muted)
{
	OverlaySource *s = deck ? deck->owner : nullptr;
	if (!s || !s->source || !audio)
		return;
	if (muted) {
		s->mixer.drop(deck->index); // a muted child is silent at once, not once what waits is out
		return;
	}
	if (audio->frames == 0 || !audio->data[0])
		return;
	if (s->musicServer && s->musicServer->snapshot().stopped)
		return;
	const float *planes[MAX_AV_PLANES] = {};
	for (size_t c = 0; c < s->mixer.channels() && c < MAX_AV_PLANES; c++)
		planes[c] = reinterpret_cast<const float *>(audio->data[c]);
	s->mixer.push(deck->index, planes, audio->frames);
}
