# Dependencies of the Windows build besides the libraries of cmake/third_party.cmake, none of them
# installed on this machine for Windows:
# - GoogleTest from the sources of Debian's googletest package (tests/CMakeLists.txt);
# - cpp-httplib's single header from Debian's source package, the tests' HTTP client (scripts/deps.sh);
# - libobs's headers from Debian's libobs-dev, and an import library for OBS's obs.dll, made by dlltool
#   from the functions the module uses.
add_library(vesper-httplib INTERFACE)
target_include_directories(vesper-httplib INTERFACE "${VESPER_DEPS_DIR}/include/httplib")
target_link_libraries(vesper-httplib INTERFACE ws2_32 crypt32)

# obs.dll's functions for the module, from cmake/obs.def.
set(obs_import "${PROJECT_BINARY_DIR}/_deps/libobs.dll.a")
add_custom_command(OUTPUT "${obs_import}"
	COMMAND x86_64-w64-mingw32-dlltool -d "${PROJECT_SOURCE_DIR}/cmake/obs.def" -l "${obs_import}" -D obs.dll
	DEPENDS "${PROJECT_SOURCE_DIR}/cmake/obs.def")
add_custom_target(libobs-import DEPENDS "${obs_import}")
# libobs's headers are the same for every platform; the graphics ones want SIMDe, which Debian ships as
# headers (libsimde-dev). Only that folder joins the include path, not the rest of /usr/include.
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/_deps/simde-include")
file(CREATE_LINK /usr/include/simde "${PROJECT_BINARY_DIR}/_deps/simde-include/simde" SYMBOLIC)
add_library(vesper-libobs INTERFACE)
target_include_directories(vesper-libobs INTERFACE /usr/include/obs "${PROJECT_BINARY_DIR}/_deps/simde-include")
target_link_libraries(vesper-libobs INTERFACE "${obs_import}")
add_dependencies(vesper-libobs libobs-import)

# A real Windows libobs for the host tests only (scripts/windows-libobs.sh fetches it): the tests' host
# and the test build of OBS's text plug-in link its obs.dll itself, as they call far more of libobs than
# the module does. The module keeps the import library above.
set(VESPER_WINDOWS_LIBOBS "" CACHE PATH "A Windows libobs (bin/, obs-plugins/, data/) for the host tests")
if(VESPER_WINDOWS_LIBOBS)
	if(NOT EXISTS "${VESPER_WINDOWS_LIBOBS}/bin/obs.dll")
		message(FATAL_ERROR "no bin/obs.dll in ${VESPER_WINDOWS_LIBOBS}: run scripts/windows-libobs.sh")
	endif()
	add_library(vesper-windows-libobs INTERFACE)
	target_include_directories(vesper-windows-libobs INTERFACE /usr/include/obs
		"${PROJECT_BINARY_DIR}/_deps/simde-include")
	target_link_libraries(vesper-windows-libobs INTERFACE "${VESPER_WINDOWS_LIBOBS}/bin/obs.dll")
	# libobs's headers bring SIMDe's names for the compiler's intrinsics, which break the compiler's own
	# intrinsics headers when Windows's headers include them later: those come first.
	target_compile_options(vesper-windows-libobs INTERFACE -include intrin.h)
endif()
