#pragma once

// The module a real-libobs benchmark measures: the one this build made, or another build's when
// VESPER_MODULE=path/to/vesper-music-view.so names it (ratios between two builds of the same run).

#include "host/obs_host.h"

#include <cstdlib>

namespace benchlib {

inline host::Module moduleUnderTest()
{
	const char *module = std::getenv("VESPER_MODULE");
	return {module && *module ? module : VESPER_MODULE_PATH, VESPER_DATA_DIR};
}

} // namespace benchlib
