# Runs one golden case: the arguments of CASE_DIR/args (one per line) in a fresh WORK_DIR that
# holds copies of the case's input files, then compares out.svf with CASE_DIR/expected.svf.
#   cmake -DTOLVANE=<command> -DCASE_DIR=<case> -DWORK_DIR=<scratch> -P run_case.cmake
# TOLVANE is a command line, so a Windows build can be run as "wine /path/tolvane.exe".
cmake_minimum_required(VERSION 3.25)

foreach(var TOLVANE CASE_DIR WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

separate_arguments(command UNIX_COMMAND "${TOLVANE}")
file(STRINGS ${CASE_DIR}/args arguments)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(GLOB inputs ${CASE_DIR}/*.hex)
if(inputs)
    file(COPY ${inputs} DESTINATION ${WORK_DIR})
endif()

execute_process(
    COMMAND ${command} ${arguments}
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE exit_code
    OUTPUT_VARIABLE stdout
    ERROR_VARIABLE stderr)

set(failures "")
if(NOT exit_code STREQUAL "0")
    string(APPEND failures "exit code ${exit_code}, expected 0\n")
endif()
if(NOT stdout STREQUAL "")
    string(APPEND failures "standard output not empty: [${stdout}]\n")
endif()
if(NOT stderr STREQUAL "")
    string(APPEND failures "standard error not empty: [${stderr}]\n")
endif()

set(actual ${WORK_DIR}/out.svf)
set(expected ${CASE_DIR}/expected.svf)
if(NOT EXISTS ${actual})
    string(APPEND failures "no ${actual} written\n")
else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${actual} ${expected}
                    RESULT_VARIABLE differs)
    if(differs)
        file(SIZE ${actual} actual_size)
        file(SIZE ${expected} expected_size)
        string(APPEND failures "out.svf differs from expected.svf (${actual_size} bytes, "
               "expected ${expected_size}); CR LF counts, see cat -A\n")
        find_program(DIFF diff)
        if(DIFF)
            execute_process(COMMAND ${DIFF} -u --text ${expected} ${actual}
                            OUTPUT_VARIABLE difference)
            string(SUBSTRING "${difference}" 0 4000 difference)
            string(REPLACE "\r" "" difference "${difference}")
            string(APPEND failures "diff, CR not shown:\n${difference}\n")
        endif()
        string(APPEND failures "kept for inspection: ${actual}\n")
    endif()
endif()

if(failures)
    list(JOIN arguments " " shown)
    message("tolvane ${shown}\n${failures}")
    message(FATAL_ERROR "golden case ${CASE_DIR} failed")
endif()
