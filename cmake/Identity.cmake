# The program's names, each written once: the build's files and the code's
# generated application_identity.h take them from here.
set(VARTEL_APP_ID "org.vartelrng.VartelRNG")
set(VARTEL_DISPLAY_NAME "Vartel RNG")
set(VARTEL_NAME "VartelRNG")
set(VARTEL_EXECUTABLE "vartel-rng")
string(REPLACE "." "/" VARTEL_OBJECT_PATH "/${VARTEL_APP_ID}")
# The class of the hidden window by which a second start, and the Windows
# installer, find the running program.
set(VARTEL_INSTANCE_WINDOW_CLASS "${VARTEL_NAME}.Instance")

configure_file("${PROJECT_SOURCE_DIR}/src/application_identity.h.in"
    "${PROJECT_BINARY_DIR}/identity/application_identity.h" @ONLY)
add_library(vartel_identity INTERFACE)
target_include_directories(vartel_identity INTERFACE "${PROJECT_BINARY_DIR}/identity")
