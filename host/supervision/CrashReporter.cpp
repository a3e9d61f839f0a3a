// SPDX-License-Identifier: GPL-3.0-or-later
#include "CrashReporter.h"

#include "host/player/DeviceProgress.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <pthread.h>
#include <sys/socket.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{
    namespace Protocol = SupervisionProtocol;

    constexpr int crashSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS };
    constexpr size_t maxRanges = 32;
    constexpr size_t stackScanBytes = 4096;

    // Written on the message thread before and after the handler may read them; the handler
    // reads them with plain atomic loads.
    std::atomic<int> reportFd { -1 };
    std::atomic<const DeviceProgress*> audioProgress { nullptr };
    pthread_t messageThread {};
    std::atomic<size_t> numRanges { 0 };
    std::array<std::atomic<std::uintptr_t>, maxRanges> rangeStarts {}, rangeEnds {};

    struct sigaction previousActions[std::size (crashSignals)];

    // The message thread's alternate stack, so that its stack overflowing still gets reported.
    constexpr size_t altStackSize = 64 * 1024;
    std::unique_ptr<char[]> altStackMemory;

    bool inInstrument (std::uintptr_t address) noexcept
    {
        const auto n = numRanges.load (std::memory_order_acquire);

        for (size_t i = 0; i < n; ++i)
            if (address >= rangeStarts[i].load (std::memory_order_relaxed) && address < rangeEnds[i].load (std::memory_order_relaxed))
                return true;

        return false;
    }

    // Async-signal-safe formatting: appends text or a decimal number to a fixed buffer.
    struct Line
    {
        char text[128];
        size_t length = 0;

        void add (const char* s) noexcept
        {
            while (*s != 0 && length < sizeof (text) - 1)
                text[length++] = *s++;
        }

        void add (long value) noexcept
        {
            char digits[24];
            size_t n = 0;
            auto negative = value < 0;
            auto v = negative ? -(unsigned long) value : (unsigned long) value;

            do { digits[n++] = (char) ('0' + (v % 10)); v /= 10; } while (v != 0 && n < sizeof (digits));

            if (negative)
                add ("-");

            while (n > 0 && length < sizeof (text) - 1)
                text[length++] = digits[--n];
        }

        void send() noexcept
        {
            const auto fd = reportFd.load();

            if (fd < 0)
                return;

            text[length++] = '\n';
            [[maybe_unused]] const auto written = ::send (fd, text, length, MSG_NOSIGNAL);
        }
    };

    Protocol::Thread currentThread() noexcept
    {
        const auto self = pthread_self();

        if (pthread_equal (self, messageThread))
            return Protocol::Thread::message;

        if (const auto* progress = audioProgress.load(); progress != nullptr && progress->isAudioThread (self))
            return Protocol::Thread::audio;

        return Protocol::Thread::other;
    }

    bool faultIsInInstrument (const siginfo_t* info, const void* context) noexcept
    {
       #if defined (__x86_64__)
        const auto& registers = static_cast<const ucontext_t*> (context)->uc_mcontext.gregs;
        const auto pc = (std::uintptr_t) registers[REG_RIP];
        const auto sp = (std::uintptr_t) registers[REG_RSP];
       #else
        const std::uintptr_t pc = 0, sp = 0;
        juce::ignoreUnused (context);
       #endif

        // A fault: where the instruction was, or the address it touched (a jump to nowhere).
        if (info->si_code > 0)
            return inInstrument (pc) || inInstrument ((std::uintptr_t) info->si_addr);

        // Sent by the process itself (abort, raise): the instrument called it when one of the
        // frames just above the interrupted one returns into the instrument. Above a thread's
        // live frames lie its first frames and its control block, still mapped, so the scan
        // stays in readable memory.
        if (sp == 0)
            return false;

        for (auto* word = reinterpret_cast<const std::uintptr_t*> (sp);
             word < reinterpret_cast<const std::uintptr_t*> (sp + stackScanBytes); ++word)
            if (inInstrument (*word))
                return true;

        return false;
    }

    void handleCrash (int signal, siginfo_t* info, void* context)
    {
        const auto savedErrno = errno;

        Line line;
        line.add (Protocol::crashWord);
        line.add (" ");
        line.add ((long) signal);
        line.add (" ");
        line.add (faultIsInInstrument (info, context) ? Protocol::instrumentCode : Protocol::hostCode);
        line.add (" ");
        line.add (Protocol::threadWord (currentThread()));
        line.send();

        // The handler was reset to the default action on entry (SA_RESETHAND). A signal sent by the
        // process would not come again by itself, so it is sent again, to be taken as soon as this
        // handler returns; a fault comes again from its instruction.
        ::raise (signal);
        errno = savedErrno;
    }
}

//==============================================================================
CrashReporter::CrashReporter (int descriptor)
{
    messageThread = pthread_self();
    reportFd.store (descriptor);

    altStackMemory = std::make_unique<char[]> (altStackSize);
    stack_t altStack {};
    altStack.ss_sp = altStackMemory.get();
    altStack.ss_size = altStackSize;
    ::sigaltstack (&altStack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = handleCrash;
    action.sa_flags = (int) (SA_SIGINFO | SA_ONSTACK | SA_RESETHAND);
    sigemptyset (&action.sa_mask);

    for (size_t i = 0; i < std::size (crashSignals); ++i)
        ::sigaction (crashSignals[i], &action, &previousActions[i]);
}

CrashReporter::~CrashReporter()
{
    for (size_t i = 0; i < std::size (crashSignals); ++i)
        ::sigaction (crashSignals[i], &previousActions[i], nullptr);

    numRanges.store (0);
    audioProgress.store (nullptr);
    reportFd.store (-1);

    stack_t disabled {};
    disabled.ss_flags = SS_DISABLE;
    ::sigaltstack (&disabled, nullptr);
    altStackMemory.reset();
}

void CrashReporter::instrumentLoaded (const juce::File& instrumentFile)
{
    JUCE_ASSERT_MESSAGE_THREAD
    char resolved[PATH_MAX];

    if (::realpath (instrumentFile.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return;

    // Lines: "start-end perms offset dev inode   path".
    std::ifstream maps ("/proc/self/maps");
    std::string entry;
    size_t n = 0;

    numRanges.store (0, std::memory_order_release);

    while (n < maxRanges && std::getline (maps, entry))
    {
        const auto pathStart = entry.find ('/');

        if (pathStart == std::string::npos || entry.compare (pathStart, std::string::npos, resolved) != 0)
            continue;

        std::istringstream fields (entry);
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        fields >> std::hex >> start >> dash >> end;

        if (fields && dash == '-')
        {
            rangeStarts[n].store (start, std::memory_order_relaxed);
            rangeEnds[n].store (end, std::memory_order_relaxed);
            ++n;
        }
    }

    numRanges.store (n, std::memory_order_release);
}

void CrashReporter::setAudioProgress (const DeviceProgress* progress)
{
    audioProgress.store (progress);
}

void CrashReporter::instrumentReleased()
{
    JUCE_ASSERT_MESSAGE_THREAD
    numRanges.store (0, std::memory_order_release);
}

bool CrashReporter::knowsInstrument() const noexcept
{
    return numRanges.load() > 0;
}

void CrashReporter::reportHang (SupervisionProtocol::Thread thread)
{
    Line line;
    line.add (Protocol::hangWord);
    line.add (" ");
    line.add (Protocol::threadWord (thread));
    line.send();

    // Ends the process by a crash signal, with a core dump of every thread where the system keeps
    // them: where the stuck thread waits is there to see.
    ::signal (SIGABRT, SIG_DFL);
    ::raise (SIGABRT);
    std::_Exit (EXIT_FAILURE);
}
