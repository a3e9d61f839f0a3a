// SPDX-License-Identifier: GPL-3.0-or-later
#include "AlsaLibMessages.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace
{
    constexpr long long quietNanoseconds = 1'000'000'000;

    std::atomic<long long> lastMessageNanoseconds { 0 };
    std::atomic<int> messagesInBurst { 0 };

    long long nowNanoseconds() noexcept
    {
        timespec now {};
        ::clock_gettime (CLOCK_MONOTONIC, &now);
        return (long long) now.tv_sec * 1'000'000'000 + now.tv_nsec;
    }

    void writeToStandardError (const char* text, int length) noexcept
    {
        if (length > 0)
            [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, (size_t) length);
    }

    // As alsa-lib's own handler words them: "ALSA lib file:line:(function) message: error".
    void handleMessage (const char* file, int line, const char* function, int error, const char* format, ...)
    {
        const auto now = nowNanoseconds();

        // The exchange stores the time of every message, dropped ones included, so the gap is
        // measured from the last message and not from the start of the burst: messages 0.9 s apart
        // stay in one burst, a gap of 1.1 s starts a new one.
        if (now - lastMessageNanoseconds.exchange (now) > quietNanoseconds)
            messagesInBurst.store (0);

        const auto number = messagesInBurst.fetch_add (1);

        // Numbers start at 0: 0 to 2 are written in full, 3 writes the notice, and 4 onwards
        // return before any formatting.
        if (number > AlsaLibMessages::linesPerBurst)
            return;

        // Room for the line feed is kept: a message cut short still ends its line.
        char text[512];
        constexpr int room = (int) sizeof (text) - 1;
        int length = 0;

        // snprintf returns the length the whole text would have had, or a negative value on
        // failure: a 600-character message leaves length at 510, a failure leaves it unchanged.
        const auto append = [&] (int written) noexcept { length = std::clamp (length + std::max (written, 0), 0, room - 1); };

        if (number == AlsaLibMessages::linesPerBurst)
        {
            append (std::snprintf (text, (size_t) room, "ALSA lib: further messages are left out until it is quiet for a second"));
        }
        else
        {
            append (std::snprintf (text, (size_t) room, "ALSA lib %s:%i:(%s) ", file, line, function));

            va_list arguments;
            va_start (arguments, format);
            append (std::vsnprintf (text + length, (size_t) (room - length), format, arguments));
            va_end (arguments);

            if (error != 0)
                append (std::snprintf (text + length, (size_t) (room - length), ": %s", snd_strerror (error)));
        }

        // Replaces the terminator: length is at most 510 here, so the line feed still fits, and
        // the write goes by count.
        text[length++] = '\n';
        writeToStandardError (text, length);
    }
}

void AlsaLibMessages::install()
{
    // The initialiser runs on the first call only; later calls do nothing, even if alsa-lib
    // refused the handler.
    static const bool installed = [] { return snd_lib_error_set_handler (&handleMessage) == 0; }();
    (void) installed;
}
