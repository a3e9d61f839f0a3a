#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Plays silence into ALSA's "default" output the way the framework's ALSA device does (32-bit float,
two channels, 48000 Hz, four periods of the given size, playback starting after one period and
never stopped by an under-run; each turn waits with snd_pcm_wait, then writes one period) and
reports, for each period size: the delay ALSA reports (snd_pcm_delay after each write: what is
queued in the plug-in and the sound server, the sound server's own latency included), the dropouts
(under-runs ALSA reports, and gaps between two writes longer than the whole buffer, after which
the output must have run dry), and how fast the writes went against the clock. The first second
is left out of all three: a stream's start (a sink waking up) is not a dropout.

    alsa_output_delay.py SECONDS FRAMES [FRAMES...]

alsa-lib through ctypes: nothing to build; only the time between writes is Python's."""

import ctypes
import statistics
import sys
import time

RATE = 48000
CHANNELS = 2
PERIODS = 4
SND_PCM_STREAM_PLAYBACK = 0
SND_PCM_ACCESS_RW_INTERLEAVED = 3
SND_PCM_FORMAT_FLOAT_LE = 14
EPIPE = 32
WARM_UP_S = 1.0

asound = ctypes.CDLL("libasound.so.2")
asound.snd_pcm_avail_update.restype = ctypes.c_long
asound.snd_pcm_writei.restype = ctypes.c_long
asound.snd_pcm_writei.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
asound.snd_strerror.restype = ctypes.c_char_p
for name in ("snd_pcm_wait", "snd_pcm_recover", "snd_pcm_delay", "snd_pcm_close", "snd_pcm_hw_params",
             "snd_pcm_sw_params", "snd_pcm_drop"):
    getattr(asound, name).argtypes = None


def check(result, what):
    if result < 0:
        raise RuntimeError("%s: %s" % (what, asound.snd_strerror(result).decode()))
    return result


def open_output(frames):
    """Opens "default" as the framework's ALSA device does; returns (pcm, period, periods)."""
    pcm = ctypes.c_void_p()
    check(asound.snd_pcm_open(ctypes.byref(pcm), b"default", SND_PCM_STREAM_PLAYBACK, 0), "snd_pcm_open")
    hw = ctypes.c_void_p()
    check(asound.snd_pcm_hw_params_malloc(ctypes.byref(hw)), "hw params")
    rate = ctypes.c_uint(RATE)
    periods = ctypes.c_uint(PERIODS)
    period = ctypes.c_ulong(frames)
    direction = ctypes.c_int(0)
    check(asound.snd_pcm_hw_params_any(pcm, hw), "hw_params_any")
    check(asound.snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "access")
    check(asound.snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE), "format")
    check(asound.snd_pcm_hw_params_set_rate_near(pcm, hw, ctypes.byref(rate), None), "rate")
    check(asound.snd_pcm_hw_params_set_channels(pcm, hw, CHANNELS), "channels")
    check(asound.snd_pcm_hw_params_set_periods_near(pcm, hw, ctypes.byref(periods), ctypes.byref(direction)), "periods")
    check(asound.snd_pcm_hw_params_set_period_size_near(pcm, hw, ctypes.byref(period), ctypes.byref(direction)),
          "period size")
    check(asound.snd_pcm_hw_params(pcm, hw), "hw_params")
    check(asound.snd_pcm_hw_params_get_period_size(hw, ctypes.byref(period), ctypes.byref(direction)), "period")
    check(asound.snd_pcm_hw_params_get_periods(hw, ctypes.byref(periods), ctypes.byref(direction)), "periods")
    asound.snd_pcm_hw_params_free(hw)

    sw = ctypes.c_void_p()
    boundary = ctypes.c_ulong(0)
    check(asound.snd_pcm_sw_params_malloc(ctypes.byref(sw)), "sw params")
    check(asound.snd_pcm_sw_params_current(pcm, sw), "sw_params_current")
    check(asound.snd_pcm_sw_params_get_boundary(sw, ctypes.byref(boundary)), "boundary")
    check(asound.snd_pcm_sw_params_set_silence_threshold(pcm, sw, ctypes.c_ulong(0)), "silence threshold")
    check(asound.snd_pcm_sw_params_set_silence_size(pcm, sw, boundary), "silence size")
    check(asound.snd_pcm_sw_params_set_start_threshold(pcm, sw, period), "start threshold")
    check(asound.snd_pcm_sw_params_set_stop_threshold(pcm, sw, boundary), "stop threshold")
    check(asound.snd_pcm_sw_params(pcm, sw), "sw_params")
    asound.snd_pcm_sw_params_free(sw)
    if rate.value != RATE:
        raise RuntimeError("the output opened at %d Hz, not %d" % (rate.value, RATE))
    return pcm, period.value, periods.value


def measure(seconds, frames):
    pcm, period, periods = open_output(frames)
    silence = (ctypes.c_float * (period * CHANNELS))()
    buffer_s = period * periods / RATE
    delays, underruns, gaps, written = [], 0, 0, 0
    started = last = counted_from = None
    try:
        while True:
            asound.snd_pcm_wait(pcm, 2000)
            asound.snd_pcm_avail_update(pcm)
            done = asound.snd_pcm_writei(pcm, silence, period)
            now = time.monotonic()
            if started is None:
                started = now
            counting = now - started > WARM_UP_S
            if done < 0:
                underruns += counting and done == -EPIPE
                check(asound.snd_pcm_recover(pcm, ctypes.c_int(done), 1), "recover")
                continue
            if counting:
                if counted_from is None:
                    counted_from = now
                else:
                    written += done
                    gaps += now - last > buffer_s
                delay = ctypes.c_long(0)
                if asound.snd_pcm_delay(pcm, ctypes.byref(delay)) == 0:
                    delays.append(delay.value)
            last = now
            if now - started >= seconds + WARM_UP_S:
                break
    finally:
        asound.snd_pcm_drop(pcm)
        asound.snd_pcm_close(pcm)
    elapsed = last - counted_from
    ms = [1000.0 * d / RATE for d in delays] or [float("nan")]
    return {"period": period, "periods": periods, "delay_median_ms": statistics.median(ms), "delay_max_ms": max(ms),
            "underruns": underruns, "gaps": gaps, "speed": written / RATE / elapsed if elapsed > 0 else float("nan")}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    seconds = float(sys.argv[1])
    print("frames  periods  delay median  delay max  under-runs  gaps > buffer  speed (x real time)")
    for frames in (int(f) for f in sys.argv[2:]):
        r = measure(seconds, frames)
        print("%6d  %7d  %9.1f ms  %6.1f ms  %10d  %13d  %.2f"
              % (r["period"], r["periods"], r["delay_median_ms"], r["delay_max_ms"], r["underruns"], r["gaps"], r["speed"]))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
