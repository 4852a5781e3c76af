# Formats the manual page as man shows it and fails on any warning (a bad escape, an unknown
# macro), on a missing section, and on an option of the help text that OPTIONS leaves out.
#   cmake -DMAN=<man> -DPAGE=<tolvane.1> -DHELP_TEXT=<help.txt> -P check_page.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT MAN)
    message(FATAL_ERROR "man not found: install Debian's man-db")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80 ${MAN} --warnings -l ${PAGE}
    RESULT_VARIABLE exit_code
    OUTPUT_VARIABLE page
    ERROR_VARIABLE warnings)
if(NOT exit_code EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "man --warnings -l ${PAGE} exited ${exit_code}:\n${warnings}")
endif()

foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" DIAGNOSTICS FILES EXAMPLES)
    string(FIND "${page}" "\n${section}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the manual page has no section ${section}")
    endif()
endforeach()

# Each option of the help text starts a line of its own, its name followed by a tab; in the
# formatted page each option starts a paragraph tag at the seventh column.
file(STRINGS ${HELP_TEXT} help_lines REGEX "^[A-Za-z]+\t")
set(undescribed "")
foreach(line IN LISTS help_lines)
    string(REGEX MATCH "^[A-Za-z]+" option "${line}")
    string(FIND "${page}" "\n       -${option}" at)
    if(at EQUAL -1)
        list(APPEND undescribed -${option})
    endif()
endforeach()
list(LENGTH help_lines options)
if(options LESS 10)
    message(FATAL_ERROR "only ${options} options found in ${HELP_TEXT}")
endif()
if(undescribed)
    message(FATAL_ERROR "options of the help text that the manual page leaves out: ${undescribed}")
endif()
