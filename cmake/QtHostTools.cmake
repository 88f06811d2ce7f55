# A cross build runs moc, rcc and uic from the host Qt (QT_HOST_PATH), and
# their generated code must match the target Qt's headers: the two Qt
# versions must be the same. Qt's own check only says that Qt6CoreTools was
# not found "with version ..."; this one names both versions and folders.
#
# Included before find_package(Qt6) in a cross build (the target Qt is the
# toolchain's QTWIN_QT_PREFIX, else the first Qt in CMAKE_PREFIX_PATH), or
# run on its own:
#   cmake -DVARTEL_QT_PREFIX=QT -DQT_HOST_PATH=HOST [-DQT_HOST_PATH_CMAKE_DIR=DIR] -P cmake/QtHostTools.cmake

# The version in a Qt package's ConfigVersionImpl.cmake, or "" without one.
function(vartel_qt_package_version out cmake_dir package)
    set(file "${cmake_dir}/${package}/${package}ConfigVersionImpl.cmake")
    set(version "")
    if(EXISTS "${file}")
        file(STRINGS "${file}" line REGEX "^set\\(PACKAGE_VERSION \"[0-9.]+\"\\)$" LIMIT_COUNT 1)
        string(REGEX REPLACE "^set\\(PACKAGE_VERSION \"([0-9.]+)\"\\)$" "\\1" version "${line}")
    endif()
    set(${out} "${version}" PARENT_SCOPE)
endfunction()

function(vartel_check_qt_host_tools qt_prefix)
    vartel_qt_package_version(target_version "${qt_prefix}/lib/cmake" Qt6Core)
    if(target_version STREQUAL "")
        message(FATAL_ERROR "No Qt for the target in ${qt_prefix} (lib/cmake/Qt6Core is missing)")
    endif()
    if(NOT QT_HOST_PATH)
        message(FATAL_ERROR "The target Qt ${target_version} in ${qt_prefix} has no host tools: "
            "it has no host/ folder, and QT_HOST_PATH is not set")
    endif()
    set(host_cmake_dir "${QT_HOST_PATH_CMAKE_DIR}")
    if(NOT host_cmake_dir)
        set(host_cmake_dir "${QT_HOST_PATH}/lib/cmake")
    endif()
    vartel_qt_package_version(host_version "${host_cmake_dir}" Qt6CoreTools)
    if(host_version STREQUAL "")
        message(FATAL_ERROR "No Qt host tools in ${host_cmake_dir} (Qt6CoreTools is missing); "
            "the target Qt ${target_version} needs the host tools of Qt ${target_version}")
    endif()
    if(NOT host_version VERSION_EQUAL target_version)
        message(FATAL_ERROR "The Qt host tools are Qt ${host_version} (${QT_HOST_PATH}) "
            "but the target Qt is Qt ${target_version} (${qt_prefix}): "
            "moc, rcc and uic must be of the target's version")
    endif()
    message(STATUS "Qt ${target_version} for the target, with host tools of Qt ${host_version} from ${QT_HOST_PATH}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    vartel_check_qt_host_tools("${VARTEL_QT_PREFIX}")
    return()
endif()
set(vartel_target_qt "${QTWIN_QT_PREFIX}")
if(NOT vartel_target_qt)
    foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
        if(EXISTS "${prefix}/lib/cmake/Qt6Core")
            set(vartel_target_qt "${prefix}")
            break()
        endif()
    endforeach()
endif()
vartel_check_qt_host_tools("${vartel_target_qt}")
