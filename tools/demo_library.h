#pragma once

#include <cstdio>
#include <string>

// Makes, on first use, a small library of short tagged tracks in the user's cache folder: three album
// folders with covers and a Music folder of singles. Returns its folder, or an empty string when the
// tools to make it (sox, ffmpeg) failed.
std::string ensureDemoLibrary(FILE *out);
