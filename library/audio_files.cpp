/*
 * Decides from the name alone whether a path is an audio file: the last component's extension is
 * lower-cased in ASCII and looked up in a fixed table, without opening the file.
 */
#include "audio_files.h"

#include "player/track_path.h"

const char *const audioExtensions[7] = {".mp3", ".flac", ".m4a", ".aac", ".wav", ".ogg", ".opus"};

std::string fileExtension(const std::string &path)
{
	const std::string name(fileNameOf(path));
	// Only the last dot counts: "a.b.MP3" gives ".MP3".
	const size_t dot = name.rfind('.');
	if (dot == std::string::npos || dot == 0)
		return {};
	return name.substr(dot);
}

std::string asciiLower(std::string text)
{
	for (char &c : text) {
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
	}
	return text;
}

bool isAudioFileName(const std::string &nameOrPath)
{
	const std::string extension = asciiLower(fileExtension(nameOrPath));
	if (extension.empty())
		return false;
	for (const char *audio : audioExtensions) {
		if (extension == audio)
			return true;
	}
	return false;
}
