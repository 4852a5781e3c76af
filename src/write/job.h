// A run's sections in their fixed order, as operations, with the points where the checks
// written so far must be settled; the sections are those of the programming interface the
// device speaks.
#pragma once

#include "base/device.h"
#include "jtag/operations.h"
#include "sections/erase.h"
#include "sections/frame.h"
#include "sections/fuses.h"
#include "sections/megaavr/frame.h"
#include "sections/megaavr/fuses.h"
#include "sections/megaavr/pages.h"
#include "sections/pages.h"
#include "write/write.h"

// The XMEGA's sections, through PDI.
struct PdiSteps {
    const DeviceParams &Device;
    // Fuse and lock writes check nothing themselves: their verifications do.
    static constexpr bool PolledWrites = false;
    static constexpr bool UserSignatureRow = true;

    // The opening always checks: the reset state, the NVM status, the JTAG ID with -s.
    template <jtag::OperationSink Sink> bool Opening(Sink &out, bool checkJtagId) const {
        sections::SendOpening(out, Device, checkJtagId);
        return true;
    }
    template <jtag::OperationSink Sink> void ChipErase(Sink &out) const {
        sections::SendChipErase(out, Device);
    }
    template <jtag::OperationSink Sink>
    void ProgramFlash(Sink &out, const MemoryImage &image) const {
        sections::SendProgramming(out, sections::Flash(Device, image));
    }
    template <jtag::OperationSink Sink>
    void VerifyFlash(Sink &out, const MemoryImage &image) const {
        sections::SendVerification(out, sections::Flash(Device, image));
    }
    template <jtag::OperationSink Sink>
    void ProgramEeprom(Sink &out, const MemoryImage &image) const {
        sections::SendProgramming(out, sections::Eeprom(Device, image));
    }
    template <jtag::OperationSink Sink>
    void VerifyEeprom(Sink &out, const MemoryImage &image) const {
        sections::SendVerification(out, sections::Eeprom(Device, image));
    }
    template <jtag::OperationSink Sink>
    void ProgramUserSignature(Sink &out, const MemoryImage &image) const {
        sections::SendUserSignatureProgramming(out, sections::UserSignatureRow(Device, image));
    }
    template <jtag::OperationSink Sink>
    void VerifyUserSignature(Sink &out, const MemoryImage &image) const {
        sections::SendVerification(out, sections::UserSignatureRow(Device, image));
    }
    template <jtag::OperationSink Sink>
    void ProgramFuses(Sink &out, const FuseValues &fuses) const {
        sections::SendFuseProgramming(out, Device, fuses);
    }
    template <jtag::OperationSink Sink> void VerifyFuses(Sink &out, const FuseValues &fuses) const {
        sections::SendFuseVerification(out, Device, fuses);
    }
    template <jtag::OperationSink Sink> void ProgramLock(Sink &out, std::uint8_t lock) const {
        sections::SendLockProgramming(out, Device, lock);
    }
    template <jtag::OperationSink Sink> void VerifyLock(Sink &out, std::uint8_t lock) const {
        sections::SendLockVerification(out, Device, lock);
    }
    template <jtag::OperationSink Sink> static void Closing(Sink &out) {
        sections::SendClosing(out);
    }
};

// The megaAVR's and AT90's, through their JTAG programming registers.
struct MegaAvrSteps {
    const DeviceParams &Device;
    // Every write and erase ends with a check of the poll bit.
    static constexpr bool PolledWrites = true;
    static constexpr bool UserSignatureRow = false;

    template <jtag::OperationSink Sink> bool Opening(Sink &out, bool checkJtagId) const {
        return sections::megaavr::SendOpening(out, Device, checkJtagId);
    }
    template <jtag::OperationSink Sink> static void ChipErase(Sink &out) {
        sections::megaavr::SendChipErase(out);
    }
    template <jtag::OperationSink Sink>
    void ProgramFlash(Sink &out, const MemoryImage &image) const {
        sections::megaavr::SendFlashProgramming(out, Device, image);
    }
    template <jtag::OperationSink Sink>
    void VerifyFlash(Sink &out, const MemoryImage &image) const {
        sections::megaavr::SendFlashVerification(out, Device, image);
    }
    template <jtag::OperationSink Sink>
    void ProgramEeprom(Sink &out, const MemoryImage &image) const {
        sections::megaavr::SendEepromProgramming(out, Device, image);
    }
    template <jtag::OperationSink Sink>
    void VerifyEeprom(Sink &out, const MemoryImage &image) const {
        sections::megaavr::SendEepromVerification(out, Device, image);
    }
    template <jtag::OperationSink Sink>
    void ProgramFuses(Sink &out, const FuseValues &fuses) const {
        sections::megaavr::SendFuseProgramming(out, Device, fuses);
    }
    template <jtag::OperationSink Sink> void VerifyFuses(Sink &out, const FuseValues &fuses) const {
        sections::megaavr::SendFuseVerification(out, Device, fuses);
    }
    template <jtag::OperationSink Sink> static void ProgramLock(Sink &out, std::uint8_t lock) {
        sections::megaavr::SendLockProgramming(out, lock);
    }
    template <jtag::OperationSink Sink> static void VerifyLock(Sink &out, std::uint8_t lock) {
        sections::megaavr::SendLockVerification(out, lock);
    }
    template <jtag::OperationSink Sink> static void Closing(Sink &out) {
        sections::megaavr::SendClosing(out);
    }
};

template <typename Steps, jtag::OperationSink Sink>
void SendSteps(Sink &out, const Steps &steps, const JobSections &job) {
    // Every step that changes the device, or releases it, has the checks written before it
    // decided first, so that a file that fails a check leaves the device as the check found it.
    bool checksPending = steps.Opening(out, job.CheckJtagId);
    const auto settleChecks = [&] {
        if (checksPending)
            out(jtag::ChecksSettled{});
        checksPending = false;
    };
    const auto change = [&](bool checks, const auto &send) {
        settleChecks();
        send();
        checksPending = checks;
    };
    const auto verify = [&](const auto &send) {
        send();
        checksPending = true;
    };
    if (job.ChipErase)
        change(true, [&] { steps.ChipErase(out); });
    if (job.ProgramFlash)
        change(true, [&] { steps.ProgramFlash(out, *job.ProgramFlash); });
    if (job.VerifyFlash)
        verify([&] { steps.VerifyFlash(out, *job.VerifyFlash); });
    if (job.ProgramEeprom)
        change(true, [&] { steps.ProgramEeprom(out, *job.ProgramEeprom); });
    if (job.VerifyEeprom)
        verify([&] { steps.VerifyEeprom(out, *job.VerifyEeprom); });
    // Run control takes the row only from a device that has one.
    if constexpr (Steps::UserSignatureRow) {
        if (job.ProgramUserSignature)
            change(true, [&] { steps.ProgramUserSignature(out, *job.ProgramUserSignature); });
        if (job.VerifyUserSignature)
            verify([&] { steps.VerifyUserSignature(out, *job.VerifyUserSignature); });
    }
    if (job.ProgramFuses)
        change(Steps::PolledWrites, [&] { steps.ProgramFuses(out, *job.ProgramFuses); });
    if (job.VerifyFuses)
        verify([&] { steps.VerifyFuses(out, *job.VerifyFuses); });
    // Last, because a device with its lock bits set may refuse to be read.
    if (job.ProgramLock)
        change(Steps::PolledWrites, [&] { steps.ProgramLock(out, *job.ProgramLock); });
    if (job.VerifyLock)
        verify([&] { steps.VerifyLock(out, *job.VerifyLock); });
    // A failed file leaves the device held in reset.
    settleChecks();
    steps.Closing(out);
}

template <jtag::OperationSink Sink>
void SendJob(Sink &out, const DeviceParams &device, const JobSections &job) {
    if (device.Interface == Protocol::MegaAvrJtag)
        SendSteps(out, MegaAvrSteps{device}, job);
    else
        SendSteps(out, PdiSteps{device}, job);
}
