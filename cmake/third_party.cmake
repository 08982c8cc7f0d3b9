# The libraries compiled into the module, built from Debian's source packages by scripts/deps.sh into
# .deps/<platform> (static, position-independent, symbols hidden). Their versions are checked here.
if(WIN32)
	set(vesper_deps_platform windows)
else()
	set(vesper_deps_platform linux)
endif()
set(VESPER_DEPS_DIR "${PROJECT_SOURCE_DIR}/.deps/${vesper_deps_platform}" CACHE PATH "Where scripts/deps.sh built the libraries")
set(vesper_taglib_version 1.13)
set(vesper_mhd_version 0x00097500) # 0.9.75

set(vesper_taglib_header "${VESPER_DEPS_DIR}/include/taglib/taglib.h")
set(vesper_mhd_header "${VESPER_DEPS_DIR}/include/microhttpd.h")
if(NOT EXISTS "${vesper_taglib_header}" OR NOT EXISTS "${vesper_mhd_header}")
	message(FATAL_ERROR "TagLib and libmicrohttpd are missing in ${VESPER_DEPS_DIR}: run scripts/deps.sh ${vesper_deps_platform}")
endif()
file(STRINGS "${vesper_taglib_header}" taglib_major REGEX "^#define TAGLIB_MAJOR_VERSION")
file(STRINGS "${vesper_taglib_header}" taglib_minor REGEX "^#define TAGLIB_MINOR_VERSION")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" taglib_major "${taglib_major}")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" taglib_minor "${taglib_minor}")
if(NOT "${taglib_major}.${taglib_minor}" STREQUAL vesper_taglib_version)
	message(FATAL_ERROR "TagLib ${taglib_major}.${taglib_minor} in ${VESPER_DEPS_DIR}; this build wants ${vesper_taglib_version}")
endif()
file(STRINGS "${vesper_mhd_header}" mhd_version REGEX "^#define MHD_VERSION")
string(REGEX REPLACE ".*(0x[0-9A-Fa-f]+).*" "\\1" mhd_version "${mhd_version}")
if(NOT mhd_version STREQUAL vesper_mhd_version)
	message(FATAL_ERROR "libmicrohttpd ${mhd_version} in ${VESPER_DEPS_DIR}; this build wants ${vesper_mhd_version}")
endif()

add_library(vesper-taglib STATIC IMPORTED GLOBAL)
set_target_properties(vesper-taglib PROPERTIES
	IMPORTED_LOCATION "${VESPER_DEPS_DIR}/lib/libtag.a"
	INTERFACE_INCLUDE_DIRECTORIES "${VESPER_DEPS_DIR}/include"
	INTERFACE_COMPILE_DEFINITIONS TAGLIB_STATIC)

add_library(vesper-microhttpd STATIC IMPORTED GLOBAL)
set_target_properties(vesper-microhttpd PROPERTIES
	IMPORTED_LOCATION "${VESPER_DEPS_DIR}/lib/libmicrohttpd.a"
	INTERFACE_INCLUDE_DIRECTORIES "${VESPER_DEPS_DIR}/include")
if(WIN32)
	set_property(TARGET vesper-microhttpd PROPERTY INTERFACE_LINK_LIBRARIES ws2_32)
endif()

# OBS 29.0.2's Debian source package (scripts/deps.sh fetches it): obs-websocket's plug-in API (one header
# of inline C functions over the host's proc handlers) from its websocket part, and, for the Windows host
# tests only, OBS's own text plug-in.
set(VESPER_OBS_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.deps/src/obs-studio-29.0.2+dfsg")
set(VESPER_WEBSOCKET_API_DIR "${VESPER_OBS_SOURCE_DIR}/websocket/lib")
if(NOT EXISTS "${VESPER_WEBSOCKET_API_DIR}/obs-websocket-api.h")
	message(FATAL_ERROR "obs-websocket-api.h is missing in ${VESPER_WEBSOCKET_API_DIR}: run scripts/deps.sh ${vesper_deps_platform}")
endif()
file(STRINGS "${VESPER_WEBSOCKET_API_DIR}/obs-websocket-api.h" ws_api_version REGEX "^#define OBS_WEBSOCKET_API_VERSION")
if(NOT ws_api_version MATCHES " 2$")
	message(FATAL_ERROR "obs-websocket-api.h in ${VESPER_WEBSOCKET_API_DIR} is not API version 2")
endif()

# libebur128 (EBU R128 loudness and true peak): one C file from Debian's source package, compiled here
# with its symbols hidden; scripts/deps.sh fetches it.
set(vesper_ebur128_dir "${PROJECT_SOURCE_DIR}/.deps/src/libebur128-1.2.6/ebur128")
if(NOT EXISTS "${vesper_ebur128_dir}/ebur128.c")
	message(FATAL_ERROR "libebur128 1.2.6 is missing in ${vesper_ebur128_dir}: run scripts/deps.sh ${vesper_deps_platform}")
endif()
add_library(vesper-ebur128 STATIC "${vesper_ebur128_dir}/ebur128.c")
target_include_directories(vesper-ebur128 SYSTEM PUBLIC "${vesper_ebur128_dir}")
target_include_directories(vesper-ebur128 SYSTEM PRIVATE "${vesper_ebur128_dir}/queue")
set_target_properties(vesper-ebur128 PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
# Its true-peak filter is most of the analysis's time: vectorized, it runs about a tenth faster.
target_compile_options(vesper-ebur128 PRIVATE -w -O3)
if(NOT WIN32)
	target_link_libraries(vesper-ebur128 PUBLIC m)
endif()

# SQLite: Debian's on Linux (the package depends on it); for Windows compiled from Debian's source package
# by scripts/deps.sh into .deps/windows.
add_library(vesper-sqlite INTERFACE)
if(WIN32)
	if(NOT EXISTS "${VESPER_DEPS_DIR}/lib/libsqlite3.a")
		message(FATAL_ERROR "SQLite is missing in ${VESPER_DEPS_DIR}: run scripts/deps.sh windows")
	endif()
	target_include_directories(vesper-sqlite SYSTEM INTERFACE "${VESPER_DEPS_DIR}/include")
	target_link_libraries(vesper-sqlite INTERFACE "${VESPER_DEPS_DIR}/lib/libsqlite3.a")
else()
	find_package(SQLite3 REQUIRED)
	target_link_libraries(vesper-sqlite INTERFACE SQLite::SQLite3)
endif()
