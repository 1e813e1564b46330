# Profile-guided optimisation of Release builds with GCC: the processor's
# switch gets its branch layout and register allocation from a profile of
# real runs (scripts/pgo_train.sh trains it in <build>/pgo-train, again
# whenever the machine's sources change). A missing, partial or stale profile
# only costs speed: the compiler is told to go on without it.
# -DCORVEL_PGO=OFF builds without it.
option(CORVEL_PGO "Profile-guided optimisation of Release builds (GCC)" OFF)
# Set only by pgo_train.sh for its instrumented build.
option(CORVEL_PGO_GENERATE "Instrumented build that writes a profile (for pgo_train.sh)" OFF)
mark_as_advanced(CORVEL_PGO_GENERATE)

set(CORVEL_PGO_USE OFF)
if(CORVEL_PGO_GENERATE)
    add_compile_options(-fprofile-generate -fprofile-update=single)
    add_link_options(-fprofile-generate)
elseif(CORVEL_PGO AND CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
       AND NOT CORVEL_SANITIZE AND NOT CORVEL_FUZZ)
    include(CheckCXXCompilerFlag)
    set(CORVEL_PGO_USE_FLAGS -fprofile-use -fprofile-partial-training -fprofile-correction
                             -Wno-missing-profile -Wno-coverage-mismatch)
    string(JOIN " " flags ${CORVEL_PGO_USE_FLAGS})
    check_cxx_compiler_flag("${flags}" CORVEL_PGO_SUPPORTED)
    if(CORVEL_PGO_SUPPORTED)
        set(CORVEL_PGO_USE ON)
        add_compile_options(${CORVEL_PGO_USE_FLAGS})
        add_link_options(${CORVEL_PGO_USE_FLAGS})
    else()
        message(STATUS "The compiler takes no -fprofile-use -fprofile-partial-training: built without PGO")
    endif()
endif()

# After the targets exist: the trained profile comes before the objects that
# read it, and they are compiled again when it changes.
function(corvel_use_profile)
    if(NOT CORVEL_PGO_USE)
        return()
    endif()
    set(stamp ${CMAKE_BINARY_DIR}/pgo-train.stamp)
    file(GLOB_RECURSE trained_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/cpu/* ${CMAKE_SOURCE_DIR}/src/machine/*
         ${CMAKE_SOURCE_DIR}/src/loader/* ${CMAKE_SOURCE_DIR}/src/app/* ${CMAKE_SOURCE_DIR}/bench/*)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/pgo_train.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/pgo-train
                ${CMAKE_BINARY_DIR} ${CMAKE_CXX_COMPILER} ${CMAKE_C_COMPILER}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${trained_sources} ${CMAKE_SOURCE_DIR}/scripts/pgo_train.sh ${CMAKE_SOURCE_DIR}/tests/soak/soak.asm
        COMMENT "Training the profile for the optimised build (scripts/pgo_train.sh)"
        VERBATIM)
    add_custom_target(corvel_pgo_profile DEPENDS ${stamp})
    foreach(target ${ARGN})
        if(TARGET ${target})
            add_dependencies(${target} corvel_pgo_profile)
            get_target_property(sources ${target} SOURCES)
            get_target_property(source_dir ${target} SOURCE_DIR)
            foreach(source ${sources})
                if(NOT IS_ABSOLUTE ${source})
                    set(source ${source_dir}/${source})
                endif()
                set_property(SOURCE ${source} DIRECTORY ${source_dir} APPEND PROPERTY OBJECT_DEPENDS ${stamp})
            endforeach()
        endif()
    endforeach()
endfunction()
