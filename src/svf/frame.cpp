#include "base/xmega_pdi.h"
#include "svf/pdi.h"
#include "svf/sections.h"

#include <cinttypes>
#include <cstdio>
#include <span>
#include <string_view>

namespace {

constexpr std::string_view JtagPreamble[] = {
    "TRST OFF;", "ENDIR IDLE;", "ENDDR IDLE;",  "HIR 0;",      "HDR 0;",
    "TIR 0;",    "TDR 0;",      "STATE RESET;", "STATE IDLE;",
};

// PDICOM, then BREAKs to bring the PDI controller to a known state, then hold the device in
// reset and check that it is.
constexpr std::string_view EnterPdiAndReset[] = {
    "//Enter PDI",
    "",
    "SIR 4 TDI(7);",
    "",
    "",
    "//Send Break to clear PDI line",
    "SDR 9 TDI(1bb);\t\t//Send Break to PDI, reset PDI controller",
    "SDR 9 TDI(1bb);\t\t//Resend Break to PDI",
    "RUNTEST 1000 TCK;",
    "SDR 9 TDI(1bb);",
    "",
    "//Keep Reset Device",
    "SDR 9 TDI(1c1);\t\t//Reset register",
    "SDR 9 TDI(059);\t\t//force Reset",
    "RUNTEST 100 TCK;",
    "",
    "//check Reset State",
    "SDR 9 TDI(081);\t\t//read back reset status",
    "SDR 9 TDI(081) TDO(101) MASK(1FF);\t//if not reset >> error",
    "",
    "//Set NVM Key to access NVM address",
    "SDR 9 TDI(1E0);\t\t//Set NVM key",
};

constexpr std::string_view CheckNvmStatus[] = {
    "RUNTEST 150 TCK;",
    "",
    "//Check NVM status",
    "SDR 9 TDI(180);\t\t//read NVM status",
    "RUNTEST 150 TCK;",
    "SDR 9 TDI(180) TDO(102) MASK(1FF);\t//NVM non awailable >> error",
    "",
};

constexpr std::string_view Closing[] = {
    "",
    "SDR 9 TDI(1c1);    //Reset register",
    "SDR 9 TDI(000);    //Release Reset, lets run",
    "STATE RESET;",
};

void WriteLines(SvfFile &file, std::span<const std::string_view> lines) {
    for (std::string_view line : lines)
        file.WriteLine(line);
}

void WriteDeviceIdCheck(SvfFile &file, std::uint32_t jtagId) {
    char id[9];
    std::snprintf(id, sizeof id, "%08" PRIX32, jtagId);
    file.WriteLine("");
    file.WriteLine("//Check Device ID");
    file.WriteLine("SIR 4 TDI(3);");
    // The top four bits are the version field, which changes between silicon revisions.
    file.WriteLine({"SDR 32 TDI(ffffffff) TDO(", std::string_view(id, 8), ") MASK(0fffffff);"});
    file.WriteLine("");
}

} // namespace

void WriteSvfOpening(SvfFile &file, const DeviceParams &device, bool checkJtagId) {
    WriteLines(file, JtagPreamble);
    if (checkJtagId)
        WriteDeviceIdCheck(file, device.JtagId);
    WriteLines(file, EnterPdiAndReset);
    for (int shift = 0; shift < 64; shift += 8)
        WritePdiByte(file, static_cast<std::uint8_t>(pdi::NvmKey >> shift));
    WriteLines(file, CheckNvmStatus);
}

// A player may queue scans and compare their TDO only later: OpenOCD does so until 512 scans
// or 1 MiB are pending, and plays on past a failed check until then. A TRST statement makes it
// compare what is queued first, and TRST OFF drives no signal that a board could feel (the
// first line says the same), so a failed check stops the play here, before the change it
// guards. Players that compare each scan at once take the line as it is.
void WriteChecksSettled(SvfFile &file) {
    file.WriteLine("TRST OFF;\t\t//the checks above must pass before anything below is sent");
}

void WriteSvfClosing(SvfFile &file) {
    WriteLines(file, Closing);
}
