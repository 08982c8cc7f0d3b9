#ifdef _WIN32

#include "platform.h"

#include <windows.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shobjidl.h>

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

bool listFolder(const std::string &folder, std::vector<FolderChild> &children)
{
	namespace fs = std::filesystem;
	std::error_code ec;
	fs::directory_iterator it(pathFromUtf8(folder), ec);
	if (ec)
		return false;
	for (const fs::directory_iterator end; it != end; it.increment(ec)) {
		const fs::file_status status = fs::status(it->path(), ec);
		if (ec) {
			if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::unknown)
				continue;
			throw fs::filesystem_error("status", it->path(), ec);
		}
		children.push_back({pathToUtf8(it->path().filename()), status.type()});
	}
	if (ec)
		throw fs::filesystem_error("directory iteration", pathFromUtf8(folder), ec);
	return true;
}

std::string platformReadArtist(const NativeString &path)
{
	IPropertyStore *store = nullptr;
	if (FAILED(SHGetPropertyStoreFromParsingName(path.c_str(), nullptr, GPS_DEFAULT, IID_PPV_ARGS(&store))) ||
	    !store)
		return {};
	std::string artist;
	PROPVARIANT value;
	PropVariantInit(&value);
	if (SUCCEEDED(store->GetValue(PKEY_Music_Artist, &value))) {
		PWSTR text = nullptr;
		if (SUCCEEDED(PropVariantToStringAlloc(value, &text)) && text) {
			artist = wideToUtf8(text);
			CoTaskMemFree(text);
		}
	}
	PropVariantClear(&value);
	store->Release();
	return artist;
}

#endif
