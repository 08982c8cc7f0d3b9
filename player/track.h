#pragma once

#include <string>

// One playable audio file. All strings are UTF-8 bytes.
struct Track
{
	std::string id;        // unpadded base64url of path; the key of /media/ and /cover/
	std::string title;     // display title (file name stem)
	std::string album;     // empty when none
	std::string artist;    // empty when none
	std::string path;      // full path of the audio file
	std::string coverPath; // full path of the cover image; empty when none
	bool single = true;    // "single" in the state document, else "album"
};
