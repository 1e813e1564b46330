# The web page (emscripten: scripts/web.sh). The machine, the front ends'
# raylib-free keyboard and screen logic and the window's drawing, built for
# WebAssembly; no debugger, no sockets, no PNG files (the page makes its
# screenshots itself). The page's files go to the build tree's parent
# folder, build-web/: index.html, page.js, vantor_web.js, vantor_web.wasm.

set(CORVEL_RAYLIB_WEB ${CMAKE_SOURCE_DIR}/.deps/raylib-web CACHE PATH
    "raylib built for PLATFORM=Web (scripts/setup.sh --web)")
if(NOT EXISTS ${CORVEL_RAYLIB_WEB}/lib/libraylib.a)
    message(FATAL_ERROR "raylib for the web is missing in ${CORVEL_RAYLIB_WEB}; run bash scripts/setup.sh --web")
endif()
set(CORVEL_WEB_OUTPUT ${CMAKE_BINARY_DIR}/.. CACHE PATH "Where the page's files go")

add_library(corvel STATIC ${CORVEL_SOURCES})
target_include_directories(corvel PUBLIC src)

set(CORVEL_WEB_SOURCES
    src/web/web_main.cpp
    src/gui/screen.cpp
    src/gui/keyboard_events.cpp
    src/app/command_line.cpp
    src/app/frame_pacing.cpp
    src/app/keyboard_input.cpp
    src/app/screen_model.cpp)
add_executable(vantor_web ${CORVEL_WEB_SOURCES})
target_include_directories(vantor_web PRIVATE ${CORVEL_RAYLIB_WEB}/include)
target_link_libraries(vantor_web PRIVATE corvel ${CORVEL_RAYLIB_WEB}/lib/libraylib.a)
set(CORVEL_WEB_EXPORTS
    _main _malloc _free _corvel_web_load _corvel_web_reset _corvel_web_set_turbo _corvel_web_turbo
    _corvel_web_paste _corvel_web_push_key _corvel_web_audio_started _corvel_web_picture
    _corvel_web_picture_width _corvel_web_picture_height _corvel_web_status_line
    _corvel_web_terminal_text)
list(JOIN CORVEL_WEB_EXPORTS "," CORVEL_WEB_EXPORT_LIST)
target_link_options(vantor_web PRIVATE
    -sUSE_GLFW=3 -sALLOW_MEMORY_GROWTH=1 -sFORCE_FILESYSTEM=1 -sENVIRONMENT=web
    -sEXPORTED_FUNCTIONS=${CORVEL_WEB_EXPORT_LIST}
    -sEXPORTED_RUNTIME_METHODS=FS,ccall,UTF8ToString,HEAPU8)
set_target_properties(vantor_web PROPERTIES SUFFIX .js RUNTIME_OUTPUT_DIRECTORY ${CORVEL_WEB_OUTPUT})

foreach(file index.html page.js)
    configure_file(${CMAKE_SOURCE_DIR}/src/web/${file} ${CORVEL_WEB_OUTPUT}/${file} COPYONLY)
endforeach()
