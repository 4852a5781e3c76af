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
    if (job.ChipErase) {
        settleChecks();
        SendChipErase(out, device);
        checksPending = true;
    }
    if (job.ProgramFlash) {
        settleChecks();
        SendProgramming(out, Flash(device, *job.ProgramFlash));
        checksPending = true;
    }
    if (job.VerifyFlash) {
        SendVerification(out, Flash(device, *job.VerifyFlash));
        checksPending = true;
    }
    if (job.ProgramEeprom) {
        settleChecks();
        SendProgramming(out, Eeprom(device, *job.ProgramEeprom));
        checksPending = true;
    }
    if (job.VerifyEeprom) {
        SendVerification(out, Eeprom(device, *job.VerifyEeprom));
        checksPending = true;
    }
    if (job.ProgramUserSignature) {
        settleChecks();
        SendUserSignatureProgramming(out, UserSignatureRow(device, *job.ProgramUserSignature));
        checksPending = true;
    }
    if (job.VerifyUserSignature) {
        SendVerification(out, UserSignatureRow(device, *job.VerifyUserSignature));
        checksPending = true;
    }
    // Fuse and lock writes check nothing themselves: their verifications do.
    if (job.ProgramFuses) {
        settleChecks();
        SendFuseProgramming(out, device, *job.ProgramFuses);
    }
    if (job.VerifyFuses) {
        SendFuseVerification(out, device, *job.VerifyFuses);
        checksPending = true;
    }
    // Last, because a device with its lock bits set may refuse to be read.
    if (job.ProgramLock) {
        settleChecks();
        SendLockProgramming(out, device, *job.ProgramLock);
    }
    if (job.VerifyLock) {
        SendLockVerification(out, device, *job.VerifyLock);
        checksPending = true;
    }
    // A failed file leaves the device held in reset.
    settleChecks();
    SendClosing(out);
}
