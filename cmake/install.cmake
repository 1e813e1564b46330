# `cmake --install` (GNU install directories) and the Debian package by CPack:
#   cmake --install build --prefix ~/.local     (or sudo cmake --install build)
#   cmake --build build --target corvel_vsix && (cd build && cpack -G DEB)
# scripts/package.sh does the latter and checks the package with lintian.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(_corvel_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_corvel_doc ${CMAKE_INSTALL_DOCDIR}) # share/doc/corvel

# --- programs, desktop entry, icon, Intel HEX's MIME type
install(TARGETS vantor_run RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vantor_gui)
    install(TARGETS vantor_gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${_corvel_packaging}/corvel.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    # corvel.png is corvel.svg rendered at 128 x 128 (rsvg-convert -w 128 -h 128).
    install(FILES ${_corvel_packaging}/corvel.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES ${_corvel_packaging}/corvel.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)
    install(FILES ${_corvel_packaging}/corvel-mime.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME corvel.xml)
endif()

# --- manual pages and the changelog, compressed as Debian's policy wants (gzip -n: the
# same bytes on every build)
find_program(CORVEL_GZIP gzip REQUIRED)
configure_file(${_corvel_packaging}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
set(_corvel_compressed)
foreach(source IN ITEMS ${_corvel_packaging}/man/vantor_run.1 ${_corvel_packaging}/man/vantor_gui.1
                        ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
    get_filename_component(name ${source} NAME)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND sh -c "${CORVEL_GZIP} -9nc \"$1\" >\"$2\"" gzip ${source} ${output}
        DEPENDS ${source} VERBATIM)
    list(APPEND _corvel_compressed ${output})
endforeach()
add_custom_target(corvel_install_files ALL DEPENDS ${_corvel_compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/vantor_run.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET vantor_gui)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/vantor_gui.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# --- documentation and the examples: sources under the docs, built ones beside the
# files the debugger reads (symbols, sdcc's debug output)
install(FILES README.md ${_corvel_packaging}/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${_corvel_doc})
install(DIRECTORY docs/ DESTINATION ${_corvel_doc}/docs)
install(DIRECTORY examples/ DESTINATION ${_corvel_doc}/examples
        PATTERN CMakeLists.txt EXCLUDE)
set(_corvel_built_examples)
foreach(example IN LISTS CORVEL_ASM_EXAMPLES)
    list(APPEND _corvel_built_examples ${CORVEL_EXAMPLES_DIR}/${example}.bin
                                       ${CORVEL_EXAMPLES_DIR}/${example}.sym)
endforeach()
foreach(suffix IN ITEMS hex cdb noi map)
    list(APPEND _corvel_built_examples ${CORVEL_EXAMPLES_DIR}/notes.${suffix})
endforeach()
# Only what the machine's tools could build (examples/CMakeLists.txt warns of the rest).
install(FILES ${_corvel_built_examples} DESTINATION ${CMAKE_INSTALL_DATADIR}/corvel/examples
        OPTIONAL)

# --- the VS Code extension as a .vsix, built by vsce from editors/vscode's lock file
# (scripts/setup.sh --tests installs it); installed when it was built.
set(CORVEL_VSIX ${CMAKE_CURRENT_BINARY_DIR}/corvel-debug.vsix)
find_program(CORVEL_VSIX_NODE NAMES node nodejs)
set(_corvel_vsce ${PROJECT_SOURCE_DIR}/editors/vscode/node_modules/@vscode/vsce/vsce)
add_custom_target(corvel_vsix
    COMMAND ${CMAKE_COMMAND} -DNODE=${CORVEL_VSIX_NODE} -DVSCE=${_corvel_vsce}
            -DEXTENSION=${PROJECT_SOURCE_DIR}/editors/vscode -DOUTPUT=${CORVEL_VSIX}
            -P ${PROJECT_SOURCE_DIR}/cmake/package_vsix.cmake
    COMMENT "Packaging the VS Code extension (corvel-debug.vsix)"
    VERBATIM)
install(FILES ${CORVEL_VSIX} DESTINATION ${CMAKE_INSTALL_DATADIR}/corvel OPTIONAL)

# --- the Debian package
set(CPACK_PACKAGE_NAME corvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "corvel developers")
set(CPACK_PACKAGE_CONTACT "corvel developers <corvel@corvel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "emulator of a small homebrew Z80 computer")
# CPack puts the summary above this.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vantor_gui runs a Z80 program in a window, with 64 KiB of RAM, an 80 x 25
colour terminal, a 256 x 192 bitmap display, a beeper and a keyboard that
raises interrupts. vantor_run is the same machine without a window, for
scripts and CI. Both serve a debugger over the Debug Adapter Protocol; a VS
Code extension is included.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # corvel_VERSION_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# SDL2, Xlib, libpng and the C++ runtime from the programs' libraries (dpkg-shlibdeps); raylib
# is linked in. SDL2 opens OpenGL and its driver at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
