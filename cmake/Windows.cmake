# The Windows program: its name, its resources (icon and version
# information) and install rules that put beside it every file it loads, so
# that the install tree is the portable program (cmake/Packaging.cmake makes
# the ZIP and the installer from it). windeployqt is not available in a cross
# build; these rules do its job. Included on WIN32, after the targets exist.

set(VARTEL_WINDOWS_EXE_NAME ${VARTEL_NAME})
set_target_properties(vartel-rng PROPERTIES
    OUTPUT_NAME ${VARTEL_WINDOWS_EXE_NAME}
    WIN32_EXECUTABLE ON)
# Stripped when linked rather than when packed: strip stamps a PE file with
# the time it ran, so the ZIP and the installer would each carry an
# executable of their own.
target_link_options(vartel-rng PRIVATE $<$<CONFIG:Release>:-s>)

# The version block holds numbers only; the project's version may name fewer parts.
set(VARTEL_RC_VERSION_MINOR 0)
set(VARTEL_RC_VERSION_PATCH 0)
if(DEFINED PROJECT_VERSION_MINOR AND NOT PROJECT_VERSION_MINOR STREQUAL "")
    set(VARTEL_RC_VERSION_MINOR ${PROJECT_VERSION_MINOR})
endif()
if(DEFINED PROJECT_VERSION_PATCH AND NOT PROJECT_VERSION_PATCH STREQUAL "")
    set(VARTEL_RC_VERSION_PATCH ${PROJECT_VERSION_PATCH})
endif()
set(VARTEL_RC_ICON "${CMAKE_SOURCE_DIR}/resources/icon.ico")
set(VARTEL_RC_EXE_NAME ${VARTEL_WINDOWS_EXE_NAME})
set(VARTEL_RC_DESCRIPTION "${PROJECT_DESCRIPTION}")
# Which Qt the program ships with, for whoever looks at the file's details.
set(VARTEL_RC_COMMENTS "Built with Qt ${Qt6Core_VERSION}")
configure_file("${CMAKE_SOURCE_DIR}/resources/vartel-rng.rc.in" "${CMAKE_BINARY_DIR}/vartel-rng.rc" @ONLY)
target_sources(vartel-rng PRIVATE "${CMAKE_BINARY_DIR}/vartel-rng.rc")
set_property(SOURCE "${CMAKE_BINARY_DIR}/vartel-rng.rc" APPEND PROPERTY OBJECT_DEPENDS "${VARTEL_RC_ICON}")

# Everything lies flat in one folder: Qt looks for its plugins in folders
# beside the executable, and the portable ZIP then runs where it is unpacked.
install(TARGETS vartel-rng RUNTIME DESTINATION .)
install(FILES
    $<TARGET_FILE:Qt6::Core>
    $<TARGET_FILE:Qt6::Gui>
    $<TARGET_FILE:Qt6::Widgets>
    DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
# The icon is an .ico, which Qt reads only through this plugin.
install(FILES $<TARGET_FILE:Qt6::QICOPlugin> DESTINATION imageformats)
# The native look: Qt's windows11 style on Windows 11, windowsvista before.
# Without it Qt falls back to its plain "windows" style.
install(FILES $<TARGET_FILE:Qt6::QModernWindowsStylePlugin> DESTINATION styles)

# The mingw runtime that the program and the Qt DLLs import. The Qt folder
# carries the copies it was built with (runtime/); otherwise the compiler
# knows where its own are.
set(VARTEL_MINGW_RUNTIME_DLLS libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
foreach(dll IN LISTS VARTEL_MINGW_RUNTIME_DLLS)
    string(MAKE_C_IDENTIFIER "VARTEL_RUNTIME_${dll}" var)
    find_file(${var} ${dll}
        HINTS "${QT6_INSTALL_PREFIX}/runtime" "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}"
        NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT ${var})
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
            OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
            set(${var} "${found}" CACHE FILEPATH "mingw runtime DLL shipped with the program" FORCE)
        else()
            message(FATAL_ERROR "${dll} not found: the Windows program cannot be deployed without it")
        endif()
    endif()
    install(FILES "${${var}}" DESTINATION .)
endforeach()
