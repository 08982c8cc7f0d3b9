#include "overlay_source.h"
#include "loudness_stage.h"

#include "player/music_server.h"

// The media child decodes the music; its packets go out as this source's own audio, so the user sees
// and controls the sound on the source itself. The child's packets are in the host's mixing format
// already (planar float at the output's rate and layout), so the planes pass by pointer, unless the
// loudness stage gains them (loudness_stage.h).
void onMediaAudio(void *param, obs_source_t *, const struct audio_data *audio, bool muted)
{
	auto *s = static_cast<OverlaySource *>(param);
	if (!s || !s->source || !audio || muted || audio->frames == 0 || !audio->data[0])
		return;
	if (s->musicServer && s->musicServer->snapshot().stopped)
		return;
	audio_t *output = obs_get_audio();
	if (!output)
		return;

	obs_source_audio out = {};
	const size_t channels = audio_output_get_channels(output);
	out.frames = audio->frames;
	out.speakers = static_cast<speaker_layout>(channels);
	out.format = AUDIO_FORMAT_FLOAT_PLANAR;
	out.samples_per_sec = audio_output_get_sample_rate(output);
	s->loudness->process(audio, channels, out.samples_per_sec, out); // the planes: as they came, or gained
	out.timestamp = audio->timestamp;
	obs_source_output_audio(s->source, &out);
}
