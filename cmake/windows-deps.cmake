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
