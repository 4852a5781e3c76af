// OpenOCD as the player: where it is, how it is started against the model, and what its log
// says about the play.
#pragma once

#include "outline.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The first executable regular file of that name in the folders of a PATH value; an empty
// entry is the current folder, as for the shell.
std::optional<std::string> FindOnPath(std::string_view name, std::string_view path);

// The files OpenOCD works on, in the folder it is started in: fixed names, so that no name
// a user chose ever reaches OpenOCD's Tcl command line.
inline constexpr const char *OpenOcdLogName = "openocd.log";
inline constexpr const char *MarkerSvfName = "marker.svf";
inline constexpr const char *PlayedSvfName = "file.svf";
inline constexpr const char *PlayedXsvfName = "file.xsvf";

const char *PlayedName(FileFormat format);

// OpenOCD's whole command line: remote_bitbang to the model on 127.0.0.1:port, no servers,
// a TAP that any JTAG ID satisfies, then the marker SVF file, the file played and shutdown.
// An XSVF file is played with virt2, which clocks its waits as that many TCK cycles: the model
// counts time in TCK.
std::vector<std::string> OpenOcdCommand(const std::string &openocd, int port, FileFormat format);

// A DR scan that the marker file makes just before the user's file is played, so that the
// device's scans of the file can be found among those OpenOCD makes when it starts.
inline constexpr unsigned MarkerBits = 24;
inline constexpr std::uint64_t MarkerTdi = 0xD5A3C1;
inline constexpr std::string_view MarkerSvf = "SDR 24 TDI(D5A3C1);\n";

struct TdoMismatch {
    std::uint32_t Line; // of an XSVF file, the offset of its instruction
    std::string Read;   // as OpenOCD prints them, "0x1ef" (XSVF: "0x01ef")
    std::string Want;
    std::string Mask;
};

struct OpenOcdVerdict {
    bool Played = false;    // it reached the user's file
    bool Succeeded = false; // "svf file programmed successfully", or XSVF's
    std::uint64_t Commands = 0;
    std::optional<TdoMismatch> Mismatch;
    // Its other "Error:" lines, without the prefix: while it played the file, and before.
    std::vector<std::string> Errors;
    std::vector<std::string> StartErrors;
    // The first failure of its socket to the model, which stops a play whatever the file holds
    // (OpenOCD 0.12's remote_bitbang gives up when the model is slow to take its bytes).
    std::optional<std::string> LostModel;
    // How its process ended ("exited with 0", "was killed by signal 11"), which the log cannot
    // say; set by whoever ran it.
    std::string Ended;
};

// `fileName` is the file as it was named on OpenOCD's command line.
OpenOcdVerdict ReadOpenOcdLog(std::string_view log, std::string_view fileName = PlayedSvfName,
                              FileFormat format = FileFormat::Svf);
