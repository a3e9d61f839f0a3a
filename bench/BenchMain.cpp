// SPDX-License-Identifier: GPL-3.0-or-later
//
// The benchmarks run on the main thread, which is the framework's message thread: plug-ins are
// opened there, as the host opens them, and then played on the same thread.

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
