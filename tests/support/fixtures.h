#pragma once

// Real folders and real tagged audio files for the scan and server tests.

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>

namespace fixtures {

namespace fs = std::filesystem;

// True when the Windows build runs under Wine, which does not do all that Windows does.
inline bool underWine()
{
#ifdef _WIN32
	static const bool wine = [] {
		const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
		return ntdll && GetProcAddress(ntdll, "wine_get_version");
	}();
	return wine;
#else
	return false;
#endif
}

// How much slower than a plain build this one runs: the sanitizers and Wine stretch every step. Time
// limits in tests tell "at once" from "after a timeout" (seconds, or a minute for a hung drive); they
// are stretched by this much, so that a slow build never fails them by chance.
inline int timeScale()
{
#if defined(__SANITIZE_THREAD__)
	return 5;
#elif defined(__SANITIZE_ADDRESS__)
	return 3;
#elif defined(_WIN32)
	return underWine() ? 4 : 1;
#else
	return 1;
#endif
}

template <class Duration>
Duration scaled(Duration limit)
{
	return limit * timeScale();
}

// Polls until pred holds or the time runs out; returns pred's last answer.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
	const auto end = std::chrono::steady_clock::now() + limit;
	while (!pred()) {
		if (std::chrono::steady_clock::now() > end)
			return pred();
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return true;
}

// A path as the system spells it, in UTF-8: what the library is given and gives back (on Windows
// std::filesystem::path::string() would use the ANSI code page and keep "/" separators).
inline std::string u8(const fs::path &path)
{
	fs::path native = path;
	return native.make_preferred().u8string();
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir
{
public:
	TempDir()
	{
		static std::atomic<unsigned> counter{0};
		std::random_device seed;
		for (int attempt = 0; attempt < 100; attempt++) {
			const fs::path candidate =
				fs::temp_directory_path() /
				("vesper-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
			if (fs::create_directory(candidate)) {
				root_ = fs::canonical(candidate);
				return;
			}
		}
		throw std::runtime_error("no temporary folder");
	}
	~TempDir()
	{
		std::error_code ec;
		fs::remove_all(root_, ec);
	}
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;

	const fs::path &path() const { return root_; }
	fs::path operator/(const std::string &relative) const { return root_ / fs::u8path(relative); }

private:
	fs::path root_;
};

// Symbolic links need privileges on Windows, and Wine cannot make them at all: tests of links ask first.
#ifdef __linux__
// How many threads of this process have one of these names.
inline int threadsNamed(const std::vector<std::string> &names)
{
	int n = 0;
	for (const auto &task : fs::directory_iterator("/proc/self/task")) {
		std::ifstream comm(task.path() / "comm");
		std::string name;
		std::getline(comm, name);
		n += std::find(names.begin(), names.end(), name) != names.end();
	}
	return n;
}
#endif

inline bool canMakeLinks(const fs::path &dir)
{
	std::error_code ec;
	fs::create_symlink("target", dir / ".link-probe", ec);
	fs::remove(dir / ".link-probe");
	return !ec;
}

inline void writeText(const fs::path &path, const std::string &text)
{
	fs::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary) << text;
}

#ifdef _WIN32
// The Windows build makes its fixtures with the machine's own tools: under Wine a Windows program can
// start a Unix one, though not wait for it, so the command leaves its status (and output) in files
// that this waits for.
namespace wine {

inline std::string unixName(const fs::path &path)
{
	using Convert = char *(__cdecl *)(const wchar_t *);
	static const auto convert = reinterpret_cast<Convert>(
		reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
	if (!convert)
		throw std::runtime_error("fixtures' commands need Wine's Unix tools");
	char *name = convert(fs::absolute(path).wstring().c_str());
	if (!name)
		throw std::runtime_error("no Unix name for " + path.u8string());
	std::string out = name;
	HeapFree(GetProcessHeap(), 0, name);
	return out;
}

inline std::string readWhole(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `command` with /bin/sh; its exit status, and its output in `output` when given.
inline int shell(const std::string &command, std::string *output)
{
	static std::atomic<unsigned> counter{0};
	const fs::path dir = fs::temp_directory_path() / ("vesper-shell-" + std::to_string(GetCurrentProcessId()) +
							  "-" + std::to_string(counter++));
	fs::create_directories(dir);
	const std::string script = unixName(dir / "run.sh"), status = unixName(dir / "status"),
			  out = unixName(dir / "output");
	std::ofstream(dir / "run.sh", std::ios::binary)
		<< "PATH=/usr/local/bin:/usr/bin:/bin\nexport PATH\n(\n"
		<< command << "\n) >'" << out << "' 2>&1 </dev/null\necho $? >'" << status << ".part'\nmv '" << status
		<< ".part' '" << status << "'\n";
	using DosName = wchar_t *(__cdecl *)(const char *);
	static const auto dosName = reinterpret_cast<DosName>(
		reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
	wchar_t *sh = dosName ? dosName("/bin/sh") : nullptr;
	if (!sh)
		throw std::runtime_error("no /bin/sh under Wine");
	std::wstring line = L"\"" + std::wstring(sh) + L"\" " + fs::u8path(script).wstring();
	HeapFree(GetProcessHeap(), 0, sh);
	STARTUPINFOW startup = {};
	startup.cb = sizeof startup;
	PROCESS_INFORMATION process = {};
	if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
		throw std::runtime_error("cannot start /bin/sh for: " + command);
	if (process.hProcess)
		CloseHandle(process.hProcess);
	if (process.hThread)
		CloseHandle(process.hThread);
	const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
	while (!fs::exists(dir / "status")) {
		if (std::chrono::steady_clock::now() > end)
			throw std::runtime_error("no end of: " + command);
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	const int code = std::atoi(readWhole(dir / "status").c_str());
	if (output)
		*output = readWhole(dir / "output");
	std::error_code ec;
	fs::remove_all(dir, ec);
	return code;
}

} // namespace wine
#endif

// A path as the commands of run() and output() spell it: under Wine, the Unix path behind its drive.
inline std::string shellPath(const fs::path &path)
{
#ifdef _WIN32
	return wine::unixName(path);
#else
	return path.string();
#endif
}

// Runs a shell command of the machine's (ffmpeg, sox...), which must succeed.
inline void run(const std::string &command)
{
#ifdef _WIN32
	const int status = wine::shell(command, nullptr);
#else
	const int status = std::system(command.c_str());
#endif
	if (status != 0)
		throw std::runtime_error("command failed: " + command);
}

// A shell command's output (standard output and error), whatever its status.
inline std::string output(const std::string &command)
{
#ifdef _WIN32
	std::string text;
	wine::shell(command, &text);
	return text;
#else
	std::string text;
	if (FILE *pipe = popen((command + " 2>&1").c_str(), "r")) {
		char buffer[4096];
		size_t n;
		while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
			text.append(buffer, n);
		pclose(pipe);
	}
	return text;
#endif
}

// Short tones made by ffmpeg, one per extension, tagged with kArtist; every further file of the same
// extension is a copy of its template, so a test can make hundreds cheaply.
inline const char *const kArtist = "Ann Artist";

class AudioFactory
{
public:
	static AudioFactory &instance()
	{
		static AudioFactory factory;
		return factory;
	}

	// Writes an audio file whose format follows the extension of path (any letter case).
	void make(const fs::path &path)
	{
		std::string ext = path.extension().string();
		for (char &c : ext)
			c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
		fs::create_directories(path.parent_path());
		fs::copy_file(templateFor(ext), path, fs::copy_options::overwrite_existing);
	}

	const fs::path &templateFor(const std::string &ext)
	{
		auto it = templates_.find(ext);
		if (it != templates_.end())
			return it->second;
		// Where ffmpeg cannot run (the Windows build under Wine) the runner made the templates already.
		if (const char *made = std::getenv("VESPER_AUDIO_TEMPLATES"); made && *made)
			return templates_[ext] = fs::path(made) / ("template" + ext);
		const fs::path file = dir_.path() / ("template" + ext);
		std::string codec;
		if (ext == ".ogg")
			codec = "-c:a libvorbis";
		else if (ext == ".aac")
			codec = "-c:a aac -f adts -write_id3v2 1";
		// Spaces around the name check the trimming of the tag.
		run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.1 " + codec +
		    " -metadata artist='  " + kArtist + " ' '" + shellPath(file) + "'");
		return templates_[ext] = file;
	}

private:
	TempDir dir_;
	std::map<std::string, fs::path> templates_;
};

inline void makeAudio(const fs::path &path)
{
	AudioFactory::instance().make(path);
}

} // namespace fixtures
