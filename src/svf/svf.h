// Writing the SVF file: the line writer, PDI characters and instructions, and the sections.
#pragma once

#include "ihex/ihex.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// The one output file. Lines are buffered; every failure throws std::system_error.
void CreateSvfFile(const std::string &name);
void WriteSvfLine(std::string_view text);
// One line from its pieces, without building a string first: the hot path for data lines.
void WriteSvfLine(std::initializer_list<std::string_view> pieces);
void CloseSvfFile();

// A byte as its 9-bit even-parity PDI character: three upper-case hex digits.
std::string_view PdiCharText(std::uint8_t byte);
// "SDR 9 TDI(" + PdiCharText(byte) + ");"
void WritePdiByte(std::uint8_t byte);
void WritePdiStore(std::uint8_t opcode, std::uint32_t address, std::uint8_t data);
void WritePdiAddress(std::uint8_t opcode, std::uint32_t address);

bool PageHasData(const MemoryImage &image, std::uint32_t pageOffset, std::uint32_t pageSize);

void WriteSvfOpening();
void WriteFlashProgramming();
void WriteFlashVerification();
void WriteFuseProgramming();
void WriteFuseVerification();
void WriteSvfClosing();
