# SPDX-License-Identifier: GPL-3.0-or-later
#
# Sourced by the benchmarks that run host programs idle on the private JACK server: the processes
# they start (stopped by id at exit, with the work folder), CPU time as the scheduler counts it,
# and a HOME that plays the stand-in on that server.

pids=()
workDir=$(mktemp -d)
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$workDir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# CPU time: the scheduler's own count of nanoseconds on a processor, summed over the process's
# threads. The 10 ms ticks of /proc/PID/stat are sampled, too coarse for a process that runs 2 %
# of the time in bursts of microseconds.
cpuNs() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%.0f", ns }'; }

# Makes the HOME $1 with the stand-in $2 installed as the instrument and the private JACK server's
# device chosen, so that no other device type the machine lists comes first.
makeStandInHome() {
    mkdir -p "$1/.vst" "$1/Tavimor" "$1/.cache"
    cp "$2" "$1/.vst/Fenlow.so"
    cat >"$1/Tavimor/FenlowHost.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
XML
}
