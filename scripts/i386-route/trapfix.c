/*
 * Preloaded into the i386 Wine loader while it runs under qemu-i386 (user
 * mode).
 *
 * qemu builds the signal frames of faults with trapno = -1, but Wine's i386
 * fault handlers tell a page fault from an illegal instruction by trapno.
 * Without this every access violation would reach the program as an
 * illegal instruction. We wrap the handlers installed for the fault signals
 * and, where trapno is -1, fill in the number the CPU would have given for
 * the signal and si_code that qemu raised.
 *
 * The wrapper runs with %fs holding a Windows TEB selector at times, so it
 * uses no thread-local storage and calls no C library function.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <ucontext.h>

typedef void (*fault_handler)(int, siginfo_t *, void *);

enum { TRAP_DIVIDE = 0, TRAP_DEBUG = 1, TRAP_BREAKPOINT = 3, TRAP_INVALID_OP = 6,
       TRAP_SEGMENT_NOT_PRESENT = 11, TRAP_PROTECTION = 13, TRAP_PAGE_FAULT = 14 };

static fault_handler installed[NSIG];
static int (*next_sigaction)(int, const struct sigaction *, struct sigaction *);

static int is_fault_signal(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP;
}

static int cpu_trap(int sig, const siginfo_t *info)
{
    switch (sig) {
    case SIGSEGV:
        return info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR ? TRAP_PAGE_FAULT : TRAP_PROTECTION;
    case SIGBUS: return info->si_code == SI_KERNEL ? TRAP_SEGMENT_NOT_PRESENT : TRAP_PAGE_FAULT;
    case SIGILL: return TRAP_INVALID_OP;
    case SIGFPE: return info->si_code == FPE_INTDIV ? TRAP_DIVIDE : -1;
    case SIGTRAP: return info->si_code == SI_KERNEL ? TRAP_BREAKPOINT : TRAP_DEBUG;
    default: return -1;
    }
}

static void on_fault(int sig, siginfo_t *info, void *context)
{
    ucontext_t *uc = context;
    if ((unsigned)uc->uc_mcontext.gregs[REG_TRAPNO] == 0xffffffffu) {
        int trap = cpu_trap(sig, info);
        if (trap >= 0)
            uc->uc_mcontext.gregs[REG_TRAPNO] = trap;
    }
    installed[sig](sig, info, context);
}

int sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
    if (!next_sigaction)
        next_sigaction = (int (*)(int, const struct sigaction *, struct sigaction *))dlsym(RTLD_NEXT, "sigaction");
    fault_handler previous = sig > 0 && sig < NSIG ? installed[sig] : NULL;
    int result;
    if (act && is_fault_signal(sig) && (act->sa_flags & SA_SIGINFO) && act->sa_handler != SIG_DFL &&
        act->sa_handler != SIG_IGN) {
        struct sigaction wrapped = *act;
        installed[sig] = act->sa_sigaction;
        wrapped.sa_sigaction = on_fault;
        result = next_sigaction(sig, &wrapped, old);
    } else {
        result = next_sigaction(sig, act, old);
    }
    /* Callers see their own handler, not ours. */
    if (result == 0 && old && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == on_fault)
        old->sa_sigaction = previous;
    return result;
}

/* Only the loader itself needs this: the wineserver and the shell wrappers
 * of child processes inherit the environment, so drop it there. */
__attribute__((constructor)) static void forget_preload(void)
{
    unsetenv("LD_PRELOAD");
}
