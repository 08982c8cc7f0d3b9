#pragma once

// The functions of a module the host has loaded already, looked up by its path.

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>
#include <string>

namespace fixtures {

class LoadedModule
{
public:
	explicit LoadedModule(const std::string &path)
	{
#ifdef _WIN32
		handle_ = GetModuleHandleW(std::filesystem::u8path(path).make_preferred().wstring().c_str());
#else
		handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
#endif
	}
	~LoadedModule()
	{
#ifndef _WIN32
		if (handle_)
			dlclose(handle_);
#endif
	}
	LoadedModule(const LoadedModule &) = delete;
	LoadedModule &operator=(const LoadedModule &) = delete;

	bool loaded() const
	{
		return handle_ != nullptr;
	}

	// The exported function `name` as a pointer of type F, or null.
	template <class F>
	F function(const char *name) const
	{
		if (!handle_)
			return nullptr;
#ifdef _WIN32
		return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(handle_, name)));
#else
		return reinterpret_cast<F>(dlsym(handle_, name));
#endif
	}

private:
#ifdef _WIN32
	HMODULE handle_ = nullptr;
#else
	void *handle_ = nullptr;
#endif
};

} // namespace fixtures
