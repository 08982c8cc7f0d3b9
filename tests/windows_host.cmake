# The host tests in a real Windows libobs under Wine (VESPER_WINDOWS_LIBOBS, fetched by
# scripts/windows-libobs.sh): the same test programs as on Linux, with that libobs's own obs-ffmpeg (the
# real ffmpeg_source) and OBS's text plug-in, built here for the tests from Debian's obs-studio source
# package and never shipped. Included by tests/CMakeLists.txt.

# The program folder. libobs resets the DLL search path at every module load, so its host must sit beside
# obs.dll (libobs-opengl, FFmpeg's DLLs): links to the libobs's bin folder, and the test programs.
set(windows_program_dir ${CMAKE_BINARY_DIR}/obs-program)
file(MAKE_DIRECTORY ${windows_program_dir})
file(GLOB libobs_files ${VESPER_WINDOWS_LIBOBS}/bin/*)
foreach(file ${libobs_files})
	get_filename_component(name ${file} NAME)
	file(CREATE_LINK ${file} ${windows_program_dir}/${name} SYMBOLIC)
endforeach()

# OBS's text plug-in for Windows (text_gdiplus), as OBS 29.0.2 has it. Two things differ from OBS's own
# build: MinGW's C++ library knows no locale by a name such as "en-US" (the plug-in only changes letter
# case with it), and its warnings are not ours to mend.
set(obs_text_source ${VESPER_OBS_SOURCE_DIR}/plugins/obs-text)
file(READ ${obs_text_source}/gdiplus/obs-text.cpp obs_text)
string(REPLACE "locale(obs_get_locale())" "locale()" obs_text_mingw "${obs_text}")
if(obs_text_mingw STREQUAL obs_text)
	message(FATAL_ERROR "obs-text.cpp in ${obs_text_source} is not the one this build adapts for MinGW")
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/obs-text/obs-text.cpp.new "${obs_text_mingw}")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/obs-text/obs-text.cpp.new ${CMAKE_CURRENT_BINARY_DIR}/obs-text/obs-text.cpp
	COPYONLY)
add_library(obs-text-for-tests MODULE ${CMAKE_CURRENT_BINARY_DIR}/obs-text/obs-text.cpp)
set_target_properties(obs-text-for-tests PROPERTIES OUTPUT_NAME obs-text PREFIX ""
	LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/obs-text)
target_compile_definitions(obs-text-for-tests PRIVATE UNICODE _UNICODE)
target_compile_options(obs-text-for-tests PRIVATE -w)
target_link_libraries(obs-text-for-tests PRIVATE vesper-windows-libobs gdiplus gdi32)

# What the tests load, as Windows paths: Wine's Z: drive is the machine's root.
set(plugin_test_definitions
	VESPER_MODULE_PATH="Z:${module_file}"
	VESPER_SEAMS_MODULE_PATH="Z:${seams_module_file}"
	VESPER_DATA_DIR="Z:${PROJECT_SOURCE_DIR}/data"
	VESPER_FFMPEG_MODULE="Z:${VESPER_WINDOWS_LIBOBS}/obs-plugins/obs-ffmpeg.dll"
	VESPER_FFMPEG_DATA="Z:${VESPER_WINDOWS_LIBOBS}/data/obs-plugins/obs-ffmpeg"
	VESPER_TEXT_MODULE="Z:$<TARGET_FILE:obs-text-for-tests>"
	VESPER_TEXT_DATA="Z:${obs_text_source}/data"
	VESPER_OBS_DATA="Z:${VESPER_WINDOWS_LIBOBS}/data/effects/")
list(APPEND module_targets obs-text-for-tests)

# One Wine process per program (Wine and libobs's video take seconds to start, a test case less), on an X
# display of its own for the OpenGL renderer.
function(windows_host_tests)
	foreach(target ${ARGN})
		set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${windows_program_dir})
	endforeach()
	foreach(program plugin-tests plugin-ffmpeg-tests)
		add_test(NAME windows-${program} COMMAND ${wine_runner} --display $<TARGET_FILE:${program}>)
		set_tests_properties(windows-${program} PROPERTIES LABELS windows RESOURCE_LOCK wine TIMEOUT 1500)
	endforeach()
	find_program(MAKENSIS makensis)
	if(MAKENSIS)
		add_test(NAME windows-installer COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_installer_test.sh
			${PROJECT_BINARY_DIR} $<TARGET_FILE:load-installed>)
		set_tests_properties(windows-installer PROPERTIES LABELS windows RESOURCE_LOCK wine TIMEOUT 600)
	endif()
endfunction()
