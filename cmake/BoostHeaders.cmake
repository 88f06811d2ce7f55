# Only Boost's header-only multiprecision is used, so nothing but its headers
# is needed. A cross build cannot put the host's /usr/include on its include
# path (it would shadow the target's C library), so the headers are offered
# through a folder that holds nothing else.
set(VARTEL_BOOST_INCLUDE_DIR "" CACHE PATH "Folder holding boost/ (found on the host when empty)")
if(NOT VARTEL_BOOST_INCLUDE_DIR)
    find_path(_vartel_boost_root boost/multiprecision/cpp_int.hpp
        PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH)
    if(NOT _vartel_boost_root)
        message(FATAL_ERROR "Boost headers not found: install libboost-dev or set VARTEL_BOOST_INCLUDE_DIR")
    endif()
    set(_vartel_boost_shim "${CMAKE_BINARY_DIR}/boost-headers")
    file(MAKE_DIRECTORY "${_vartel_boost_shim}")
    if(NOT EXISTS "${_vartel_boost_shim}/boost")
        file(CREATE_LINK "${_vartel_boost_root}/boost" "${_vartel_boost_shim}/boost" SYMBOLIC)
    endif()
    set(VARTEL_BOOST_INCLUDE_DIR "${_vartel_boost_shim}")
endif()
add_library(vartel_boost_headers INTERFACE)
target_include_directories(vartel_boost_headers SYSTEM INTERFACE "${VARTEL_BOOST_INCLUDE_DIR}")
