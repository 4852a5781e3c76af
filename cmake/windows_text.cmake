# A text for Windows, which has no man and whose editors want CR LF: the manual page as man
# shows it (its tables through tbl, as the page's first line asks of man), in ASCII without
# the bold and underlining of a terminal, or a text file as it stands.
#   cmake -DGROFF=<groff> -DPAGE=<page.1> -DOUTPUT=<file.txt> -P windows_text.cmake
#   cmake -DTEXT=<file> -DOUTPUT=<file.txt> -P windows_text.cmake
cmake_minimum_required(VERSION 3.25)

if(PAGE)
    if(NOT GROFF)
        message(FATAL_ERROR "groff not found: install Debian's groff-base")
    endif()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${GROFF} -t -man -Tascii -P-c -P-b -P-o -P-u
                ${PAGE}
        RESULT_VARIABLE exit_code
        OUTPUT_VARIABLE text
        ERROR_VARIABLE warnings)
    if(NOT exit_code EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "groff -man ${PAGE} exited ${exit_code}:\n${warnings}")
    endif()
else()
    file(READ ${TEXT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
