# The Windows artifacts, made by `cpack -G "NSIS;ZIP"` in a Windows build
# folder from the install rules of cmake/Windows.cmake: a portable ZIP and an
# installer with a Start-menu shortcut and an uninstaller. Debian's nsis
# package provides makensis, so both are made on Linux.

if(NOT WIN32)
    return()
endif()

set(CPACK_PACKAGE_NAME "VartelRNG")
set(CPACK_PACKAGE_VENDOR "Vartel RNG")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "VartelRNG-${PROJECT_VERSION}-win64")
# The folder under Program Files, the Start-menu folder and the ZIP's top folder.
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vartel RNG")
set(CPACK_PACKAGE_EXECUTABLES "${VARTEL_WINDOWS_EXE_NAME}" "Vartel RNG")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "NSIS;ZIP")

# The ZIP unpacks into one folder, VartelRNG-<version>-win64, that runs where
# it lies (CPack's default for archives).

# NSIS makes a 32-bit installer by default, which a 64-bit-only Windows (and
# wine without its 32-bit half) cannot run; the program is 64-bit anyway.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "Vartel RNG")
set(CPACK_NSIS_DISPLAY_NAME "Vartel RNG")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_NSIS_MUI_ICON "${CMAKE_SOURCE_DIR}/resources/icon.ico")
set(CPACK_NSIS_MUI_UNIICON "${CMAKE_SOURCE_DIR}/resources/icon.ico")
# The icon that Apps & features shows for the installed program.
set(CPACK_NSIS_INSTALLED_ICON_NAME "${VARTEL_WINDOWS_EXE_NAME}.exe")
set(CPACK_NSIS_MUI_FINISHPAGE_RUN "${VARTEL_WINDOWS_EXE_NAME}.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# There is no licence text to agree to; CPack would otherwise show its own.
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)

include(CPack)
