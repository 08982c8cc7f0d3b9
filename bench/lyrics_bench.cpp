// Parsing a 1,000-line LRC file (stamps, word stamps, metadata, several stamps on some lines) against a
// bare loop that only splits the same text into lines: the reference of the same run.

#include "library/lyrics.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string makeLrc(int lines)
{
	std::string text = "[ar:Someone]\n[ti:A Long Song]\n[offset:+120]\n";
	char stamp[64];
	for (int i = 0; i < lines; i++) {
		const double at = i * 2.5;
		std::snprintf(stamp, sizeof stamp, "[%02d:%05.2f]", static_cast<int>(at / 60),
			      at - 60 * (int)(at / 60));
		text += stamp;
		if (i % 10 == 0)
			text += "[59:00.00]";
		text += "<00:01.00>Every line of this song <00:01.50>is sung at its own moment, number " +
			std::to_string(i) + "\n";
	}
	return text;
}

const std::string kLrc = makeLrc(1000);

void ParseLrc(benchmark::State &state)
{
	for (auto _ : state) {
		Lyrics lyrics = parseLrc(kLrc);
		benchmark::DoNotOptimize(lyrics);
	}
}
BENCHMARK(ParseLrc)->Unit(benchmark::kMicrosecond);

void SplitLines(benchmark::State &state)
{
	for (auto _ : state) {
		std::vector<std::string> lines;
		size_t start = 0;
		while (start < kLrc.size()) {
			size_t end = kLrc.find('\n', start);
			if (end == std::string::npos)
				end = kLrc.size();
			lines.emplace_back(kLrc, start, end - start);
			start = end + 1;
		}
		benchmark::DoNotOptimize(lines);
	}
}
BENCHMARK(SplitLines)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	RatioReporter reporter("SplitLines");
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return 0;
}
