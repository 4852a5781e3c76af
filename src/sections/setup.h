// What every file says first, whatever the part behind the port: the TAP alone on the chain,
// every scan ending in Run-Test/Idle, the TAP reset.
#pragma once

#include "jtag/operations.h"

namespace sections {

template <jtag::OperationSink Sink> void SendJtagSetUp(Sink &out) {
    out(jtag::TrstOff{});
    out(jtag::IrScansEndInIdle{});
    out(jtag::DrScansEndInIdle{});
    out(jtag::AloneOnChain{});
    out(jtag::GoToState{jtag::TapState::Reset});
    out(jtag::GoToState{jtag::TapState::Idle});
}

} // namespace sections
