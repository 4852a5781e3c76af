/*
 * Turns PDI bytes into SVF scan lines copied from a table built at compile time. Stores are built
 * from addresses, and addresses from single bytes, so each character written here passes through
 * WritePdiByte.
 */
#include "svf/pdi.h"

#include "base/xmega_pdi.h"

namespace {

constexpr auto ScanLines = MakePdiLineTable("SDR 9 TDI(XXX);");
constexpr std::size_t CharOffset = std::string_view("SDR 9 TDI(").size();

} // namespace

// The view points into the static table, so it stays valid: 0x07 has three ones and gives 107.
std::string_view PdiCharText(std::uint8_t byte) {
    return LineOf(ScanLines, byte).substr(CharOffset, 3);
}

void WritePdiByte(SvfFile &file, std::uint8_t byte) {
    file.WriteLine(LineOf(ScanLines, byte));
}

// Addresses always go out as four bytes, least significant first.
void WritePdiAddress(SvfFile &file, std::uint8_t opcode, std::uint32_t address) {
    WritePdiByte(file, opcode);
    for (int shift = 0; shift < 32; shift += 8)
        WritePdiByte(file, static_cast<std::uint8_t>(address >> shift));
}

void WritePdiStore(SvfFile &file, std::uint8_t opcode, std::uint32_t address, std::uint8_t data) {
    WritePdiAddress(file, opcode, address);
    WritePdiByte(file, data);
}

void WriteNvmCommand(SvfFile &file, const DeviceParams &device, std::uint8_t command) {
    WritePdiStore(file, pdi::Sts, device.NvmBase + nvm::CommandRegister, command);
}
