// A library that says it is libavformat STAND_IN_MAJOR but is not FFmpeg's: its format context keeps
// its class one field further on than FFmpeg's headers put it (a layout that moved). The analysis must
// refuse it, whatever its major, without reading anything at a guessed place.

#include <stddef.h>
#include <stdlib.h>

static const int ownClass = 0;

unsigned avformat_version(void)
{
	return (STAND_IN_MAJOR << 16) | (1 << 8);
}
const void *avformat_get_class(void)
{
	return &ownClass;
}
void *avformat_alloc_context(void)
{
	void **context = calloc(1, 4096);
	if (context)
		context[1] = (void *)&ownClass;
	return context;
}
void avformat_close_input(void **context)
{
	free(*context);
	*context = NULL;
}
int avformat_open_input(void **context, const char *url, const void *format, void **options)
{
	(void)context, (void)url, (void)format, (void)options;
	return -1;
}
int avformat_find_stream_info(void *context, void **options)
{
	(void)context, (void)options;
	return -1;
}
int av_find_best_stream(void *context, int type, int wanted, int related, const void **decoder, int flags)
{
	(void)context, (void)type, (void)wanted, (void)related, (void)decoder, (void)flags;
	return -1;
}
int av_read_frame(void *context, void *packet)
{
	(void)context, (void)packet;
	return -1;
}
void *avio_alloc_context(unsigned char *buffer, int size, int write, void *opaque, void *read, void *writePacket,
			 void *seek)
{
	(void)buffer, (void)size, (void)write, (void)opaque, (void)read, (void)writePacket, (void)seek;
	return NULL;
}
void avio_context_free(void **context)
{
	(void)context;
}
