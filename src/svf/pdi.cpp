#include "cli/device.h"
#include "svf/nvm.h"
#include "svf/svf.h"

namespace {

constexpr auto ScanLines = MakePdiLineTable("SDR 9 TDI(XXX);");
constexpr std::size_t CharOffset = std::string_view("SDR 9 TDI(").size();

} // namespace

std::string_view PdiCharText(std::uint8_t byte) {
    return LineOf(ScanLines, byte).substr(CharOffset, 3);
}

void WritePdiByte(std::uint8_t byte) {
    WriteSvfLine(LineOf(ScanLines, byte));
}

// Addresses always go out as four bytes, least significant first.
void WritePdiAddress(std::uint8_t opcode, std::uint32_t address) {
    WritePdiByte(opcode);
    for (int shift = 0; shift < 32; shift += 8)
        WritePdiByte(static_cast<std::uint8_t>(address >> shift));
}

void WritePdiStore(std::uint8_t opcode, std::uint32_t address, std::uint8_t data) {
    WritePdiAddress(opcode, address);
    WritePdiByte(data);
}

void WriteNvmCommand(std::uint8_t command) {
    WritePdiStore(pdi::Sts, DeviceParams.NvmBase + nvm::CommandRegister, command);
}
