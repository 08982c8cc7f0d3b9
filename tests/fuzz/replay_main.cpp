// Runs a fuzz target over the files of its corpus, without a fuzzer: the test suite replays every seed
// (and every input a fuzzing run kept) on each build.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
	namespace fs = std::filesystem;
	std::vector<fs::path> files;
	for (int i = 1; i < argc; i++) {
		if (fs::is_directory(argv[i])) {
			for (const auto &entry : fs::directory_iterator(argv[i]))
				if (entry.is_regular_file())
					files.push_back(entry.path());
		} else {
			files.push_back(argv[i]);
		}
	}
	for (const fs::path &file : files) {
		std::ifstream in(file, std::ios::binary);
		const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
	}
	std::printf("%zu inputs replayed\n", files.size());
	return files.empty() ? 1 : 0;
}
