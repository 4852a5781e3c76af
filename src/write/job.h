// A run's sections in their fixed order, as operations, with the points where the checks
// written so far must be settled.
#pragma once

#include "base/device.h"
#include "jtag/operations.h"
#include "sections/erase.h"
#include "sections/frame.h"
#include "sections/fuses.h"
#include "sections/pages.h"
#include "write/write.h"

template <jtag::OperationSink Sink>
void SendJob(Sink &out, const DeviceParams &device, const JobSections &job) {
    using namespace sections;
    SendOpening(out, device, job.CheckJtagId);
    // Every step that changes the device, or releases it, has the checks written before it
    // decided first, so that a file that fails a check leaves the device as the check found it.
    bool checksPending = true; // the opening's: reset state, NVM status, the JTAG ID with -s
    const auto settleChecks = [&] {
        if (checksPending)
            out(jtag::ChecksSettled{});
        checksPending = false;
    };
    // A step that changes the device; fuse and lock writes check nothing themselves, their
    // verifications do.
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
        change(true, [&] { SendChipErase(out, device); });
    if (job.ProgramFlash)
        change(true, [&] { SendProgramming(out, Flash(device, *job.ProgramFlash)); });
    if (job.VerifyFlash)
        verify([&] { SendVerification(out, Flash(device, *job.VerifyFlash)); });
    if (job.ProgramEeprom)
        change(true, [&] { SendProgramming(out, Eeprom(device, *job.ProgramEeprom)); });
    if (job.VerifyEeprom)
        verify([&] { SendVerification(out, Eeprom(device, *job.VerifyEeprom)); });
    if (job.ProgramUserSignature) {
        change(true, [&] {
            SendUserSignatureProgramming(out, UserSignatureRow(device, *job.ProgramUserSignature));
        });
    }
    if (job.VerifyUserSignature)
        verify([&] { SendVerification(out, UserSignatureRow(device, *job.VerifyUserSignature)); });
    if (job.ProgramFuses)
        change(false, [&] { SendFuseProgramming(out, device, *job.ProgramFuses); });
    if (job.VerifyFuses)
        verify([&] { SendFuseVerification(out, device, *job.VerifyFuses); });
    // Last, because a device with its lock bits set may refuse to be read.
    if (job.ProgramLock)
        change(false, [&] { SendLockProgramming(out, device, *job.ProgramLock); });
    if (job.VerifyLock)
        verify([&] { SendLockVerification(out, device, *job.VerifyLock); });
    // A failed file leaves the device held in reset.
    settleChecks();
    SendClosing(out);
}
