# Dependencies of the Windows build, none of them installed on this machine for Windows:
# - TagLib, cross-built static (no zlib) from Debian's source package, once, in the build tree (with
#   utfcpp's headers from Debian's libutfcpp-dev, as Debian builds it);
# - cpp-httplib's single header from Debian's source package (Debian ships it split for Linux);
# - GoogleTest from the sources of Debian's googletest package;
# - libobs's headers from Debian's libobs-dev, and an import library for OBS's obs.dll, made by dlltool
#   from the functions the module uses.
# scripts/setup.sh fetches the two source packages into VESPER_WINDOWS_DEPS.
include(ExternalProject)

set(VESPER_WINDOWS_DEPS "${PROJECT_BINARY_DIR}/_deps" CACHE PATH "Where setup put the Debian source packages")
file(GLOB taglib_source LIST_DIRECTORIES true "${VESPER_WINDOWS_DEPS}/src/taglib-*")
file(GLOB httplib_source LIST_DIRECTORIES true "${VESPER_WINDOWS_DEPS}/src/cpp-httplib-*")
if(NOT taglib_source OR NOT httplib_source)
	message(FATAL_ERROR "TagLib and cpp-httplib sources are missing in ${VESPER_WINDOWS_DEPS}/src: run scripts/setup.sh")
endif()

set(taglib_prefix "${PROJECT_BINARY_DIR}/_deps/taglib")
ExternalProject_Add(taglib-windows
	SOURCE_DIR "${taglib_source}"
	BINARY_DIR "${PROJECT_BINARY_DIR}/_deps/taglib-build"
	INSTALL_DIR "${taglib_prefix}"
	CMAKE_ARGS
		-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
		-DCMAKE_BUILD_TYPE=Release
		-DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
		-DBUILD_SHARED_LIBS=OFF
		-DWITH_ZLIB=OFF
		-DBUILD_BINDINGS=OFF
		-DBUILD_TESTING=OFF
		-DBUILD_EXAMPLES=OFF
		# Debian's TagLib takes utfcpp from its own package (libutfcpp-dev, headers only)
		-DCMAKE_CXX_FLAGS=-I/usr/include/utf8cpp
	BUILD_BYPRODUCTS "${taglib_prefix}/lib/libtag.a"
	UPDATE_COMMAND ""
)
file(MAKE_DIRECTORY "${taglib_prefix}/include")
add_library(vesper-taglib STATIC IMPORTED GLOBAL)
set_target_properties(vesper-taglib PROPERTIES
	IMPORTED_LOCATION "${taglib_prefix}/lib/libtag.a"
	INTERFACE_INCLUDE_DIRECTORIES "${taglib_prefix}/include"
	INTERFACE_COMPILE_DEFINITIONS TAGLIB_STATIC)
add_dependencies(vesper-taglib taglib-windows)

add_library(vesper-httplib INTERFACE)
target_include_directories(vesper-httplib INTERFACE "${httplib_source}")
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
