# The Windows artifacts, made by `cpack -G "NSIS;ZIP"` in a Windows build
# folder from the install rules of cmake/Windows.cmake: a portable ZIP and an
# installer with a Start-menu shortcut and an uninstaller. Debian's nsis
# package provides makensis, so both are made on Linux.
#
# On Linux, `cpack -G DEB` in a build folder makes the Debian package from
# the install rules of cmake/LinuxDesktop.cmake; see README.md, "Packaging".
if(UNIX AND NOT APPLE)
    set(CPACK_PACKAGE_NAME "${VARTEL_EXECUTABLE}")
    set(CPACK_PACKAGE_VENDOR "Vartel RNG")
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    # A synopsis in Debian's style: a phrase, without a leading article.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "random whole number in a small card that stays above every window")
    string(CONCAT CPACK_PACKAGE_DESCRIPTION
        "Vartel RNG shows one random whole number in a small translucent card\n"
        "that stays above every other window. A new number is drawn every few\n"
        "seconds, on a system-wide hotkey, on a click, or on reset, from a range\n"
        "of whole numbers of any size, optionally coloured by where it falls in\n"
        "the range.")
    set(CPACK_PACKAGE_CONTACT "Vartel RNG developers <developers@vartelrng.org>")
    set(CPACK_GENERATOR "DEB")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
    # The libraries come from the binary itself (dpkg-shlibdeps), all but
    # XCB's XInput library, which the program opens at the first hand-over of
    # a drag to the window manager; the font is what the number is drawn in.
    # Without XWayland, Qt needs its Wayland platform plugin; gapplication
    # runs the menu entry's "Draw a new number" where the desktop does not
    # activate entries over the session bus.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, libxcb-xinput0")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, libglib2.0-bin")
    include(CPack)
    return()
endif()

if(NOT WIN32)
    return()
endif()

set(CPACK_PACKAGE_NAME "${VARTEL_NAME}")
set(CPACK_PACKAGE_VENDOR "Vartel RNG")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "${VARTEL_NAME}-${PROJECT_VERSION}-win64")
# The install folder's name and the name of the uninstall entry's key.
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${VARTEL_DISPLAY_NAME}")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "${VARTEL_DISPLAY_NAME}")
set(CPACK_GENERATOR "NSIS;ZIP")

# The ZIP unpacks into one folder, VartelRNG-<version>-win64, that runs where
# it lies (CPack's default for archives).

# The installer comes from the project's own template, cmake/NSIS.template.in
# (CPack looks for it on CMAKE_MODULE_PATH): per-user by default, closing a
# running program before it touches files, and an uninstaller that removes
# what it made and nothing else. These are the names it is filled with.
# NSIS makes a 32-bit installer by default, which a 64-bit-only Windows (and
# wine without its 32-bit half) cannot run; the program is 64-bit anyway.
set(CPACK_NSIS_DEFINES "  Target amd64-unicode")
set(CPACK_NSIS_PACKAGE_NAME "${VARTEL_DISPLAY_NAME}")
set(CPACK_NSIS_DISPLAY_NAME "${VARTEL_DISPLAY_NAME}")
set(CPACK_NSIS_MUI_ICON "${CMAKE_SOURCE_DIR}/resources/icon.ico")
set(CPACK_NSIS_MUI_UNIICON "${CMAKE_SOURCE_DIR}/resources/icon.ico")
set(CPACK_VARTEL_EXE "${VARTEL_WINDOWS_EXE_NAME}.exe")
# The window class of the hidden window through which a running program is
# asked to close.
set(CPACK_VARTEL_INSTANCE_CLASS "${VARTEL_INSTANCE_WINDOW_CLASS}")

include(CPack)
