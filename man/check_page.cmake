# Formats the manual page as man shows it and fails on any warning (a bad escape, an unknown
# macro), on a missing section, and on an option of the help text that OPTIONS leaves out.
#   cmake -DMAN=<man> -DPAGE=<page.1> (-DHELP_TEXT=<help.txt> | -DHELP_PROGRAM=<program>)
#         -P check_page.cmake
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

# Each option of the help text starts a line of its own: in tolvane's help text its name
# followed by a tab, in a program's --help output (HELP_PROGRAM) two blanks and its name. In the
# formatted page each option starts a paragraph tag at the seventh column.
if(HELP_PROGRAM)
    execute_process(COMMAND ${HELP_PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE exit_code)
    if(NOT exit_code EQUAL 0)
        message(FATAL_ERROR "${HELP_PROGRAM} --help exited ${exit_code}")
    endif()
    string(REGEX MATCHALL "\n  --[a-z-]+" found "${help}")
    set(option_names "")
    foreach(match IN LISTS found)
        string(SUBSTRING "${match}" 3 -1 option)
        list(APPEND option_names ${option})
    endforeach()
else()
    file(STRINGS ${HELP_TEXT} help_lines REGEX "^[A-Za-z]+\t")
    set(option_names "")
    foreach(line IN LISTS help_lines)
        string(REGEX MATCH "^[A-Za-z]+" option "${line}")
        list(APPEND option_names -${option})
    endforeach()
endif()
set(undescribed "")
foreach(option IN LISTS option_names)
    string(FIND "${page}" "\n       ${option}" at)
    if(at EQUAL -1)
        list(APPEND undescribed ${option})
    endif()
endforeach()
list(LENGTH option_names options)
if(options LESS 10)
    message(FATAL_ERROR "only ${options} options found in the help text")
endif()
if(undescribed)
    message(FATAL_ERROR "options of the help text that the manual page leaves out: ${undescribed}")
endif()
