#pragma once

// What this process has used so far, for the benchmarks: CPU time and lines of /proc/self/status.

#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <string>

namespace benchlib {

// User + system CPU time of the whole process, in seconds.
inline double cpuSeconds()
{
	rusage usage = {};
	getrusage(RUSAGE_SELF, &usage);
	return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
	       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A line of /proc/self/status in KB ("VmRSS:", "VmHWM:", "RssAnon:" ...), or -1 when it is missing.
inline long statusKb(const char *key)
{
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind(key, 0) == 0)
			return std::stol(line.substr(std::strlen(key)));
	return -1;
}

} // namespace benchlib
