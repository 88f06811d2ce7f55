# What a Linux desktop needs to find and show the program: the executable,
# its desktop entry (the menu item), its AppStream metainfo (software
# centres), its icon in the hicolor theme at the usual sizes, its manual
# page, and the copyright and changelog where Debian keeps them.
include(GNUInstallDirs)

set(VARTEL_ICON_SIZES 16 32 48 64 128 256)

install(TARGETS vartel-rng RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/resources/${VARTEL_APP_ID}.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
# The metainfo's releases are CHANGELOG's entries (cmake/Changelog.cmake).
configure_file("${PROJECT_SOURCE_DIR}/resources/${VARTEL_APP_ID}.metainfo.xml.in"
    "${PROJECT_BINARY_DIR}/resources/${VARTEL_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/resources/${VARTEL_APP_ID}.metainfo.xml"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# The session bus starts the program for a desktop that activates its entry
# (DBusActivatable) or its "draw" action while it is not running. The bus
# wants the executable's absolute path, which is known only when installing
# (the prefix of `cmake --install --prefix`, or the package's).
install(CODE "
    set(_service \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/${VARTEL_APP_ID}.service\")
    message(STATUS \"Installing: \${_service}\")
    file(WRITE \"\${_service}\" \"[D-BUS Service]\\nName=${VARTEL_APP_ID}\\nExec=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${VARTEL_EXECUTABLE}\\n\")
")

# The manual page and the changelog, compressed as Debian wants them; the
# page's footer names the version and date of CHANGELOG's newest entry. The
# documentation folder is the package's name, as Debian's policy has it.
find_program(VARTEL_GZIP gzip REQUIRED)
set(_vartel_doc "${PROJECT_BINARY_DIR}/doc")
configure_file("${PROJECT_SOURCE_DIR}/resources/vartel-rng.1.in" "${_vartel_doc}/vartel-rng.1" @ONLY)
foreach(_input IN ITEMS "${_vartel_doc}/vartel-rng.1" "${VARTEL_CHANGELOG}")
    cmake_path(GET _input FILENAME _name)
    string(TOLOWER "${_name}" _name)
    add_custom_command(OUTPUT "${_vartel_doc}/${_name}.gz"
        COMMAND "${CMAKE_COMMAND}" -DGZIP=${VARTEL_GZIP} -DINPUT=${_input} -DOUTPUT=${_vartel_doc}/${_name}.gz
                -P "${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake"
        DEPENDS "${_input}" "${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake"
        COMMENT "Compressing ${_name}"
        VERBATIM)
endforeach()
add_custom_target(vartel_doc ALL DEPENDS "${_vartel_doc}/vartel-rng.1.gz" "${_vartel_doc}/changelog.gz")
install(FILES "${_vartel_doc}/vartel-rng.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${_vartel_doc}/changelog.gz" "${PROJECT_SOURCE_DIR}/resources/copyright"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/vartel-rng")

# The PNG files come from resources/icon.ico at build time, through a small
# Qt tool built here: it needs nothing the build does not have already.
if(CMAKE_CROSSCOMPILING)
    message(STATUS "Cross-compiling: the hicolor icons are left out (their tool would not run here)")
    return()
endif()
add_executable(vartel_export_icon "${PROJECT_SOURCE_DIR}/tools/export_icon.cpp")
target_link_libraries(vartel_export_icon PRIVATE Qt6::Gui)
vartel_set_warnings(vartel_export_icon)

set(_vartel_theme "${PROJECT_BINARY_DIR}/icons/hicolor")
set(_vartel_icons "")
foreach(_size IN LISTS VARTEL_ICON_SIZES)
    list(APPEND _vartel_icons "${_vartel_theme}/${_size}x${_size}/apps/${VARTEL_APP_ID}.png")
endforeach()
# A sanitizer build's leak check would fail the build over Qt's plugin cache.
add_custom_command(OUTPUT ${_vartel_icons}
    COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:vartel_export_icon> "${PROJECT_SOURCE_DIR}/resources/icon.ico"
            "${_vartel_theme}" "${VARTEL_APP_ID}" ${VARTEL_ICON_SIZES}
    DEPENDS vartel_export_icon "${PROJECT_SOURCE_DIR}/resources/icon.ico"
    COMMENT "Exporting the icon to the hicolor theme"
    VERBATIM)
add_custom_target(vartel_icons ALL DEPENDS ${_vartel_icons})
foreach(_size IN LISTS VARTEL_ICON_SIZES)
    install(FILES "${_vartel_theme}/${_size}x${_size}/apps/${VARTEL_APP_ID}.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps")
endforeach()
