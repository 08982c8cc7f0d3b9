#ifdef _WIN32

#include "audio_files.h"
#include "open_file.h"
#include "platform.h"

#include <windows.h>

#include <cerrno>
#include <malloc.h>

namespace fs = std::filesystem;

NativeString utf8ToWide(const std::string &utf8)
{
	if (utf8.empty())
		return {};
	const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
	if (n <= 0)
		return {};
	std::wstring wide((size_t)n, L'\0');
	if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), wide.data(), n) != n)
		return {};
	return wide;
}

std::string wideToUtf8(const NativeString &wide)
{
	const std::wstring text(wide.c_str()); // up to the first NUL
	if (text.empty())
		return {};
	const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
	if (n <= 0)
		return {};
	std::string utf8((size_t)n, '\0');
	if (WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), utf8.data(), n, nullptr, nullptr) != n)
		return {};
	return utf8;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int64_t nanoseconds(LARGE_INTEGER hundreds)
{
	return hundreds.QuadPart * 100;
}

// The stamp of an open handle: volume and file index identify the file, the change time moves with any
// write, even one whose modification time was put back.
bool stampOfHandle(HANDLE handle, FileStamp &stamp)
{
	BY_HANDLE_FILE_INFORMATION info;
	FILE_BASIC_INFO basic;
	if (!GetFileInformationByHandle(handle, &info) ||
	    !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
		return false;
	if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
		return false;
	stamp.device = info.dwVolumeSerialNumber;
	stamp.inode = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
	stamp.size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
	stamp.modified = nanoseconds(basic.LastWriteTime);
	stamp.changed = nanoseconds(basic.ChangeTime);
	stamp.valid = true;
	return true;
}

std::string joinNative(const std::string &folder, const std::string &name)
{
	if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
		return folder + name;
	return folder + "\\" + name;
}

bool realWin32Error(DWORD error)
{
	return error == ERROR_IO_DEVICE || error == ERROR_CRC || error == ERROR_NOT_ENOUGH_MEMORY ||
	       error == ERROR_OUTOFMEMORY || error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_DISK_OPERATION_FAILED;
}

} // namespace

bool isRealIoError(const std::error_code &error)
{
	if (error.category() == std::generic_category())
		return error.value() == EIO || error.value() == ENOMEM || error.value() == EMFILE ||
		       error.value() == ENFILE;
	return realWin32Error(static_cast<DWORD>(error.value()));
}

bool listFolder(const std::string &folder, std::vector<FolderChild> &children)
{
	const std::wstring pattern = utf8ToWide(joinNative(folder, "*"));
	WIN32_FIND_DATAW data;
	HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
				       FIND_FIRST_EX_LARGE_FETCH);
	if (find == INVALID_HANDLE_VALUE)
		return false;
	struct Closer
	{
		HANDLE find;
		~Closer() { FindClose(find); }
	} closer{find};
	do {
		const wchar_t *name = data.cFileName;
		if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
			continue;
		FolderChild child;
		child.name = wideToUtf8(name);
		const std::string path = joinNative(folder, child.name);
		if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
			// A symbolic link or junction: its type is its target's.
			child.link = true;
			std::error_code ec;
			const fs::file_status status = fs::status(pathFromUtf8(path), ec);
			if (ec) {
				if (isRealIoError(ec))
					throw fs::filesystem_error("status", pathFromUtf8(path), ec);
				continue; // gone, looping, refused: its type cannot be told
			}
			child.type = status.type();
		} else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
			child.type = fs::file_type::directory;
		} else {
			child.type = fs::file_type::regular;
		}
		if (child.type == fs::file_type::regular && isAudioFileName(child.name))
			child.stamp = stampOf(path);
		children.push_back(std::move(child));
	} while (FindNextFileW(find, &data));
	const DWORD error = GetLastError();
	if (error != ERROR_NO_MORE_FILES && realWin32Error(error))
		throw fs::filesystem_error("directory iteration", pathFromUtf8(folder),
					   std::error_code(static_cast<int>(error), std::system_category()));
	return true;
}

FileStamp stampOf(const std::string &path)
{
	const std::wstring wide = utf8ToWide(path);
	HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
				    FILE_ATTRIBUTE_NORMAL, nullptr);
	if (handle == INVALID_HANDLE_VALUE)
		return {};
	FileStamp stamp;
	if (GetFileType(handle) != FILE_TYPE_DISK || !stampOfHandle(handle, stamp))
		stamp = {};
	CloseHandle(handle);
	return stamp;
}

bool underWine()
{
	static const bool wine = [] {
		const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
		return ntdll && GetProcAddress(ntdll, "wine_get_version");
	}();
	return wine;
}

void nameThisThread(const char *name)
{
	// SetThreadDescription came with Windows 10 1607: looked up, so older systems still load the module.
	using Describe = HRESULT(WINAPI *)(HANDLE, PCWSTR);
	static const auto describe = reinterpret_cast<Describe>(
		reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
	if (describe)
		describe(GetCurrentThread(), utf8ToWide(name).c_str());
}

void lowerThreadPriority()
{
	SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

namespace {

struct PrivateFolder
{
	std::string path;
	PrivateFolder()
	{
		// The user's own temporary folder, which other users cannot read; a new folder of a random name.
		wchar_t base[MAX_PATH + 1] = {};
		if (!GetTempPathW(MAX_PATH + 1, base))
			return;
		LARGE_INTEGER now = {};
		QueryPerformanceCounter(&now);
		for (unsigned attempt = 0; attempt < 100; attempt++) {
			const std::wstring candidate = std::wstring(base) + L"vesper-" +
						       std::to_wstring(GetCurrentProcessId()) + L"-" +
						       std::to_wstring((now.QuadPart + attempt) & 0xFFFFFF);
			if (CreateDirectoryW(candidate.c_str(), nullptr)) {
				path = wideToUtf8(candidate);
				return;
			}
			if (GetLastError() != ERROR_ALREADY_EXISTS)
				return;
		}
	}
	~PrivateFolder()
	{
		if (!path.empty())
			RemoveDirectoryW(utf8ToWide(path).c_str());
	}
};

} // namespace

std::string privateTemporaryFolder()
{
	static PrivateFolder folder;
	return folder.path;
}

void keepModuleLoaded()
{
	// Pins the DLL holding this code: it stays loaded until the process ends.
	HMODULE module = nullptr;
	GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
			   reinterpret_cast<LPCWSTR>(&keepModuleLoaded), &module);
}

OpenedFile::~OpenedFile()
{
	close();
}

OpenedFile::OpenedFile(OpenedFile &&other) noexcept : handle_(other.handle_), stamp_(other.stamp_)
{
	other.handle_ = nullptr;
}

OpenedFile &OpenedFile::operator=(OpenedFile &&other) noexcept
{
	if (this != &other) {
		close();
		handle_ = other.handle_;
		stamp_ = other.stamp_;
		other.handle_ = nullptr;
	}
	return *this;
}

bool OpenedFile::open(const std::string &path)
{
	close();
	const std::wstring wide = utf8ToWide(path);
	if (wide.empty())
		return false;
	// Shared with every reader and writer, as a media player must be. A folder does not open without
	// backup semantics; a pipe or a device opens, and is refused by its type.
	HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
				    FILE_ATTRIBUTE_NORMAL, nullptr);
	if (handle == INVALID_HANDLE_VALUE)
		return false;
	FileStamp stamp;
	if (GetFileType(handle) != FILE_TYPE_DISK || !stampOfHandle(handle, stamp)) {
		CloseHandle(handle);
		return false;
	}
	handle_ = handle;
	stamp_ = stamp;
	return true;
}

bool OpenedFile::isOpen() const
{
	return handle_ != nullptr;
}

void OpenedFile::close()
{
	if (handle_)
		CloseHandle(static_cast<HANDLE>(handle_));
	handle_ = nullptr;
	stamp_ = {};
}

int64_t OpenedFile::readAt(uint64_t offset, void *buffer, size_t length) const
{
	if (!handle_)
		return -1;
	OVERLAPPED at = {};
	at.Offset = static_cast<DWORD>(offset);
	at.OffsetHigh = static_cast<DWORD>(offset >> 32);
	DWORD got = 0;
	const DWORD want = static_cast<DWORD>(length > 0x40000000 ? 0x40000000 : length);
	if (!ReadFile(static_cast<HANDLE>(handle_), buffer, want, &got, &at))
		return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
	return got;
}

#endif

std::string homeFolder()
{
	wchar_t buffer[MAX_PATH];
	const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", buffer, MAX_PATH);
	return n > 0 && n < MAX_PATH ? wideToUtf8(buffer) : std::string();
}

std::vector<std::string> fileSystemRoots()
{
	// The drive letters in use: known without touching a drive (a network drive may not answer).
	std::vector<std::string> roots;
	const DWORD drives = GetLogicalDrives();
	for (int i = 0; i < 26; i++)
		if (drives & (1u << i))
			roots.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
	return roots;
}
