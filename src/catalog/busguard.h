// CBusGuard: a read of a mapped file past its end, after another program cut
// the file short (or a disk error under the mapping), raises SIGBUS. A guard
// armed over a range of mapped bytes turns such a fault, on this thread and
// inside that range only, into a jump back to the guard's sigsetjmp:
//
//     CBusGuard guard;
//     if (sigsetjmp(guard.jump, 0) == 0) {
//         guard.Arm(begin, end);
//         ... read the mapped bytes ...
//         guard.Disarm();
//     } else {
//         ... guard.faultAddress says where the read failed ...
//     }
//
// The code between Arm and the fault must leave nothing half done that the
// jump would skip (no lock held, no object half built): it is abandoned.
// The handler runs with SIGBUS unblocked (SA_NODEFER, and unblocked again
// before the jump where a wrapping handler blocked it), so a jump out of it
// leaves no signal blocked: sigsetjmp need not save the mask (a system call
// per guarded range). The process-wide handler is installed once, by the
// first guard; a SIGBUS that is not ours goes to whatever handler was
// installed before it, or ends the process as it would have without us.
#pragma once

#include <csetjmp>
#include <cstdint>

class CBusGuard {
public:
    CBusGuard();
    ~CBusGuard() { Disarm(); }
    CBusGuard(const CBusGuard&) = delete;
    CBusGuard& operator=(const CBusGuard&) = delete;

    // Guards the bytes [begin, end) on the calling thread.
    void Arm(const uint8_t* begin, const uint8_t* end);
    void Disarm();

    sigjmp_buf jump;
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    // Set by the handler before it jumps.
    const uint8_t* volatile faultAddress = nullptr;
};
