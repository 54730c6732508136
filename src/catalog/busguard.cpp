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
        siglongjmp(guard->jump, 1);  // SIGBUS was never blocked: nothing to restore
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
