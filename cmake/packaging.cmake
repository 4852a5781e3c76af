# Packages of what cmake --install puts in place: a .deb from a Linux build, a .zip from the
# MinGW-w64 build.
#   cpack --config BUILD_DIR/CPackConfig.cmake -B BUILD_DIR/packages
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR Tolvane)
set(CPACK_PACKAGE_CONTACT "Tolvane <maintainers@tolvane.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://tolvane.example)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writes SVF files that program Atmel XMEGA chips over JTAG")
set(CPACK_PACKAGE_DESCRIPTION
    "Tolvane turns Intel HEX files or the ELF files avr-gcc links, and command-line
options, into an SVF file that programs and checks an Atmel XMEGA with a JTAG
port (the A1, A1U, A3, A3U, A3B, A3BU, B1 and B3 families) through that port and
PDI: flash and EEPROM pages, fuses, lock bits and the JTAG ID. Any JTAG player,
such as OpenOCD or UrJTAG, plays the file. tolvane-dryrun plays any SVF file for
these devices with OpenOCD into a model of the device and reports what a real
device would hold, without hardware.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME tolvane-${PROJECT_VERSION}-win64)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    # dpkg-shlibdeps (Debian's dpkg-dev) finds the libraries the binary needs.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # tolvane-dryrun plays files with it; tolvane itself needs nothing.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS openocd)
endif()

include(CPack)
