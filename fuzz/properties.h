// What must hold for any input at all. The fuzz targets check these on every input they make;
// the normal test suite checks them on the kept corpus, so each input that ever broke one stays
// a regression case.
#pragma once

#include "base/address_map.h"
#include "ihex/ihex.h"

#include <string>
#include <string_view>
#include <vector>

// Loads the bytes as a HEX file, several times and in forms that must read alike. Returns what
// broke, or an empty text.
std::string CheckHexLoad(std::string_view bytes);

// Reads the bytes as an ELF file into avr-gcc's address map, twice, and, when they load, the
// map written back as HEX. Returns what broke, or an empty text.
std::string CheckElfLoad(std::string_view bytes);

// The first six bytes choose a field of the ELF file that follows them (two bytes, any of
// the fields of its header, program headers and section headers) and its new value (four
// bytes, as many of them as the field is wide). The file with that value keeps the checks of
// CheckElfLoad, and loads as the file itself does when the field is one the reader does not
// use. Returns what broke, or an empty text.
std::string CheckElfHeaderField(std::string_view bytes);

// An ELF file and the HEX file avr-objcopy wrote from it load to the same map.
std::string CheckElfAgainstHex(std::string_view elf, std::string_view hex);

// Parses and validates the arguments. Returns what broke, or an empty text.
std::string CheckCommandLine(const std::vector<std::string> &arguments);

// A fuzz input as a command line: NUL separates the arguments, as no argument can hold one.
std::vector<std::string> SplitArguments(std::string_view bytes);

// The used bytes of the image as a HEX file: type 02 records for the segments, data records,
// an End Of File record.
std::string ImageAsHex(const MemoryImage &image);

// For the fuzz targets: says what broke and aborts, so that libFuzzer keeps the input.
void StopIfBroken(const std::string &broken);
