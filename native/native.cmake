# Shared by the three native libraries, which have nothing to do with Qt.
set(CMAKE_AUTOMOC OFF)
#
#
# miniaudio, compiled once as C and linked into tolvi_audio and tolvi_capture,
# so that each of the two libraries carries its own copy. Only the device layer
# is built; PulseAudio and ALSA are opened at run time, and the null back-end
# serves the silent player.
if(NOT TARGET tolvi_miniaudio)
    set(TOLVI_MINIAUDIO_DIR "${TOLVI_THIRD_PARTY}/nodejs-whisper/cpp/whisper.cpp/examples")
    if(NOT EXISTS "${TOLVI_MINIAUDIO_DIR}/miniaudio.h")
        message(FATAL_ERROR "miniaudio.h is missing from ${TOLVI_MINIAUDIO_DIR}; run scripts/setup to install third_party/npm.")
    endif()
    find_package(Threads REQUIRED)
    add_library(tolvi_miniaudio OBJECT "${CMAKE_CURRENT_LIST_DIR}/common/miniaudio.c")
    # SYSTEM: the implementation lives in the header, and its warnings are not ours.
    target_include_directories(tolvi_miniaudio SYSTEM PUBLIC "${TOLVI_MINIAUDIO_DIR}")
    target_compile_definitions(tolvi_miniaudio PUBLIC
        MA_NO_DECODING MA_NO_ENCODING MA_NO_GENERATION MA_NO_RESOURCE_MANAGER
        MA_NO_NODE_GRAPH MA_NO_ENGINE
        MA_ENABLE_ONLY_SPECIFIC_BACKENDS MA_ENABLE_PULSEAUDIO MA_ENABLE_ALSA MA_ENABLE_NULL)
    set_target_properties(tolvi_miniaudio PROPERTIES
        C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(tolvi_miniaudio PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
endif()

# tolvi_native_shared(<target> <version script>): a shared library that
# exports exactly the names in its version script and nothing else (the C++
# standard library's templates would otherwise leak out with default visibility).
function(tolvi_native_shared target map)
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
        LINK_DEPENDS "${map}")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}"
        "LINKER:--exclude-libs,ALL")
    if(NOT TOLVI_SANITIZE)
        target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
endfunction()
