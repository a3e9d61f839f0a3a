// SPDX-License-Identifier: GPL-3.0-or-later
//
// A stand-in MIDI keyboard for the tests that run on the kernel's sequencer: a sequencer client
// with one source port, as a USB keyboard's driver makes one. It plays what it reads on standard
// input, one message a line, as hexadecimal bytes ("90 3c 64"; SysEx whole, "f0 ... f7"), or
// "sysex <n>" for a SysEx message of n bytes in all. It answers each line with "sent", and says
// "ready <client>:<port>" once its port exists. SysEx goes out in pieces of 256 bytes, at a cable's pace. At the end
// of its input it leaves, and its port goes with it, as when the keyboard is pulled out.
//
//   fenlow_standin_keyboard <port name> [client name]

#include <alsa/asoundlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static unsigned char message[65536 + 16];

static int send_bytes (snd_seq_t* seq, snd_midi_event_t* encoder, int port, const unsigned char* bytes, long size)
{
    snd_midi_event_reset_encode (encoder);

    for (long i = 0; i < size;)
    {
        snd_seq_event_t event;
        snd_seq_ev_clear (&event);
        const long used = snd_midi_event_encode (encoder, bytes + i, size - i, &event);

        if (used <= 0)
            return -1;

        i += used;

        if (event.type == SND_SEQ_EVENT_NONE)
            continue;

        // The pieces of a long SysEx leave at a MIDI cable's pace (3125 bytes a second): sent
        // faster, they overrun the reading client's pool and the kernel drops them.
        if (event.type == SND_SEQ_EVENT_SYSEX && i > (long) event.data.ext.len)
            nanosleep (&(struct timespec) { 0, (long) event.data.ext.len * 320000L }, NULL);

        snd_seq_ev_set_source (&event, port);
        snd_seq_ev_set_subs (&event);
        snd_seq_ev_set_direct (&event);

        // A full pool at the reading side is waited out, as a cable's pace would.
        int result, tries = 0;

        while ((result = snd_seq_event_output_direct (seq, &event)) < 0 && ++tries < 20000
               && (result == -EAGAIN || result == -ENOMEM || result == -ENOSPC))
            nanosleep (&(struct timespec) { 0, 1000000 }, NULL);

        if (result < 0)
        {
            fprintf (stderr, "could not send: %s\n", snd_strerror (result));
            return -1;
        }
    }

    return 0;
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf (stderr, "usage: %s <port name> [client name]\n", argv[0]);
        return 2;
    }

    snd_seq_t* seq = NULL;

    if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
    {
        fprintf (stderr, "no sequencer\n");
        return 1;
    }

    snd_seq_set_client_name (seq, argc > 2 ? argv[2] : argv[1]);

    const int port = snd_seq_create_simple_port (seq, argv[1],
                                                 SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    snd_midi_event_t* encoder = NULL;

    // Long SysEx leaves in pieces of this size, as the kernel's drivers pass on a keyboard's.
    if (port < 0 || snd_midi_event_new (256, &encoder) < 0
        || snd_seq_set_output_buffer_size (seq, sizeof (message) + 1024) < 0)
    {
        fprintf (stderr, "no port\n");
        return 1;
    }

    setvbuf (stdout, NULL, _IOLBF, 0);
    printf ("ready %d:%d\n", snd_seq_client_id (seq), port);

    static char line[4 * sizeof (message)];

    while (fgets (line, sizeof (line), stdin) != NULL)
    {
        long size = 0;

        if (strncmp (line, "sysex ", 6) == 0)
        {
            const long n = strtol (line + 6, NULL, 10);

            if (n < 2 || n > (long) sizeof (message))
                return 2;

            message[0] = 0xf0;
            for (long i = 1; i < n - 1; ++i)
                message[i] = (unsigned char) (i & 0x7f);
            message[n - 1] = 0xf7;
            size = n;
        }
        else
        {
            for (char *p = line, *end = NULL;; p = end)
            {
                const unsigned long byte = strtoul (p, &end, 16);

                if (end == p)
                    break;

                message[size++] = (unsigned char) byte;
            }
        }

        if (size > 0 && send_bytes (seq, encoder, port, message, size) < 0)
        {
            fprintf (stderr, "could not send\n");
            return 1;
        }

        printf ("sent\n");
    }

    snd_midi_event_free (encoder);
    snd_seq_close (seq);
    return 0;
}
