# cmake -DGZIP=gzip -DINPUT=FILE -DOUTPUT=FILE.gz -P Gzip.cmake
#
# Compresses a file as Debian wants documentation compressed: at the highest
# level, with neither the file's name nor a time in the header, so that the
# same text always gives the same bytes.
execute_process(COMMAND "${GZIP}" -9 -n -c "${INPUT}"
    OUTPUT_FILE "${OUTPUT}.part"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}.part")
    message(FATAL_ERROR "${GZIP} could not compress ${INPUT}: ${status}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
