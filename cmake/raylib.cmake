# Provides the target `raylib` (>= 5.5) for the GUI.
# Looks first in .deps/raylib/install (built by scripts/setup.sh), then on the system:
# raylib's CMake package, then pkg-config, then a bare header + library search.
include_guard(GLOBAL)

set(CORVEL_RAYLIB_MIN_VERSION 5.5)
get_filename_component(_corvel_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
list(PREPEND CMAKE_PREFIX_PATH
    "${_corvel_root}/.deps/raylib/install" "${CMAKE_SOURCE_DIR}/.deps/raylib/install")
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)

# Dependencies a static raylib on the SDL platform leaves to the program that links it.
function(_corvel_raylib_static_deps target)
    find_package(SDL2 QUIET)
    if(TARGET SDL2::SDL2)
        set(_sdl SDL2::SDL2)
    else()
        find_package(PkgConfig QUIET)
        if(PkgConfig_FOUND)
            pkg_check_modules(CORVEL_SDL2 QUIET IMPORTED_TARGET GLOBAL sdl2)
        endif()
        if(NOT TARGET PkgConfig::CORVEL_SDL2)
            message(FATAL_ERROR "raylib is static and needs SDL2, which was not found. "
                "Run `bash scripts/setup.sh` (installs libsdl2-dev).")
        endif()
        set(_sdl PkgConfig::CORVEL_SDL2)
    endif()
    find_package(OpenGL QUIET)
    set(_gl "")
    if(TARGET OpenGL::GL)
        set(_gl OpenGL::GL)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES
        ${_sdl} ${_gl} m pthread ${CMAKE_DL_LIBS})
endfunction()

# Imported targets are directory-scoped by default; the GUI may live in a subdirectory.
function(_corvel_make_global)
    foreach(t IN LISTS ARGN)
        if(TARGET ${t})
            get_target_property(_aliased ${t} ALIASED_TARGET)
            get_target_property(_imported ${t} IMPORTED)
            get_target_property(_global ${t} IMPORTED_GLOBAL)
            if(NOT _aliased AND _imported AND NOT _global)
                set_target_properties(${t} PROPERTIES IMPORTED_GLOBAL TRUE)
            endif()
        endif()
    endforeach()
endfunction()

if(NOT TARGET raylib)
    # 1. raylib's own CMake package (what setup.sh installs).
    find_package(raylib ${CORVEL_RAYLIB_MIN_VERSION} CONFIG QUIET)
    if(TARGET raylib)
        get_target_property(_type raylib TYPE)
        if(_type STREQUAL "STATIC_LIBRARY")
            # raylib's export names SDL2 only; miniaudio needs dl/pthread, rmath needs m.
            set_property(TARGET raylib APPEND PROPERTY INTERFACE_LINK_LIBRARIES
                m pthread ${CMAKE_DL_LIBS})
        endif()
        _corvel_make_global(raylib SDL2::SDL2 SDL2::SDL2main)
        message(STATUS "raylib ${raylib_VERSION}: ${raylib_DIR}")
    endif()
endif()

if(NOT TARGET raylib)
    # 2. pkg-config.
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
        pkg_check_modules(CORVEL_RAYLIB QUIET IMPORTED_TARGET GLOBAL
            "raylib>=${CORVEL_RAYLIB_MIN_VERSION}")
        if(TARGET PkgConfig::CORVEL_RAYLIB)
            add_library(raylib INTERFACE IMPORTED GLOBAL)
            target_link_libraries(raylib INTERFACE PkgConfig::CORVEL_RAYLIB)
            # Only a shared raylib carries its own dependencies.
            find_library(_corvel_raylib_lib NAMES raylib
                HINTS ${CORVEL_RAYLIB_LIBRARY_DIRS} NO_CACHE)
            if(NOT _corvel_raylib_lib MATCHES "\\.so")
                _corvel_raylib_static_deps(raylib)
            endif()
            message(STATUS "raylib ${CORVEL_RAYLIB_VERSION}: pkg-config")
        endif()
    endif()
endif()

if(NOT TARGET raylib)
    # 3. Header and library anywhere on the search path.
    find_path(CORVEL_RAYLIB_INCLUDE_DIR raylib.h)
    find_library(CORVEL_RAYLIB_LIBRARY raylib)
    if(CORVEL_RAYLIB_INCLUDE_DIR AND CORVEL_RAYLIB_LIBRARY)
        file(STRINGS "${CORVEL_RAYLIB_INCLUDE_DIR}/raylib.h" _ver_line
            REGEX "^#define[ \t]+RAYLIB_VERSION[ \t]+\"[0-9.]+")
        string(REGEX MATCH "[0-9]+(\\.[0-9]+)*" _ver "${_ver_line}")
        if(_ver AND _ver VERSION_GREATER_EQUAL CORVEL_RAYLIB_MIN_VERSION)
            add_library(raylib UNKNOWN IMPORTED GLOBAL)
            set_target_properties(raylib PROPERTIES
                IMPORTED_LOCATION "${CORVEL_RAYLIB_LIBRARY}"
                INTERFACE_INCLUDE_DIRECTORIES "${CORVEL_RAYLIB_INCLUDE_DIR}")
            if(CORVEL_RAYLIB_LIBRARY MATCHES "\\.a$")
                _corvel_raylib_static_deps(raylib)
            endif()
            message(STATUS "raylib ${_ver}: ${CORVEL_RAYLIB_LIBRARY}")
        else()
            message(STATUS "raylib at ${CORVEL_RAYLIB_LIBRARY} is '${_ver}', "
                "need >= ${CORVEL_RAYLIB_MIN_VERSION}")
        endif()
    endif()
endif()

if(NOT TARGET raylib)
    message(FATAL_ERROR "raylib >= ${CORVEL_RAYLIB_MIN_VERSION} not found. "
        "Run `bash scripts/setup.sh` to build it into ${_corvel_root}/.deps/raylib/install.")
endif()
