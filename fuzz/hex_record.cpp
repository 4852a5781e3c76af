/*
 * Writes each byte as two hex digits and adds it to the sum in the same step, so the checksum
 * covers exactly what was written.
 */
#include "hex_record.h"

namespace {

char HexDigit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xF];
}

void AppendByte(std::string &text, std::uint8_t byte) {
    text += HexDigit(byte >> 4u);
    text += HexDigit(byte);
}

} // namespace

std::string HexRecord(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> data) {
    std::string record = ":";
    // The count field is one byte, so the data may hold at most 255 bytes.
    const auto count = static_cast<std::uint8_t>(data.size());
    std::uint8_t sum = 0;
    for (std::uint8_t byte : {count, static_cast<std::uint8_t>(offset >> 8u),
                              static_cast<std::uint8_t>(offset), type}) {
        AppendByte(record, byte);
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    for (std::uint8_t byte : data) {
        AppendByte(record, byte);
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    // Makes the record's bytes add up to 0 modulo 256: 00 00 00 01 gives FF.
    AppendByte(record, static_cast<std::uint8_t>(-sum));
    return record + "\r\n";
}
