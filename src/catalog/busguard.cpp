#include "catalog/busguard.h"

#include <signal.h>

#include <mutex>

namespace {

// The guard armed on this thread, if any. Read by the handler, which runs on
// the faulting thread.
thread_local CBusGuard* t_armed = nullptr;

struct sigaction g_previous;

void OnBus(int sig, siginfo_t* info, void* context)
{
    CBusGuard* guard = t_armed;
    const auto* at = static_cast<const uint8_t*>(info->si_addr);
    if (guard && at >= guard->begin && at < guard->end) {
        t_armed = nullptr;
        guard->faultAddress = at;
        // SA_NODEFER leaves SIGBUS unblocked here; where the handler is called
        // through another one that blocked it (ThreadSanitizer's), unblock it,
        // or the next fault on this thread, or on a thread it starts, which
        // inherits the mask, would kill the process. Only on a fault.
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
        siglongjmp(guard->jump, 1);
    }
    // Not ours: as if we had never installed a handler.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    // The default action: put it back; a fault recurs as the instruction is
    // retried, a signal sent by kill is raised again once this returns.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGBUS, &dfl, nullptr);
    if (info->si_code <= 0) raise(sig);
}

void Install()
{
    struct sigaction action = {};
    action.sa_sigaction = OnBus;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

CBusGuard::CBusGuard()
{
    static std::once_flag installed;
    std::call_once(installed, Install);
}

void CBusGuard::Arm(const uint8_t* from, const uint8_t* to)
{
    begin = from;
    end = to;
    faultAddress = nullptr;
    t_armed = this;
}

void CBusGuard::Disarm()
{
    if (t_armed == this) t_armed = nullptr;
}
