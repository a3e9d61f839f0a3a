#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Passes monitor commands from the command inside the emulated machine to QEMU's monitor
outside (see run-in-vm.sh): the command writes one line to NAME.request in the exchange folder,
this writes QEMU's answer to NAME.reply and removes the request. Runs until it is stopped.

    vm-monitor-relay.py <exchange folder> <monitor socket>"""

import os
import socket
import sys
import time

PROMPT = b"(qemu) "


def read_to_prompt(connection):
    answer = b""
    while not answer.endswith(PROMPT):
        chunk = connection.recv(4096)
        if not chunk:
            break
        answer += chunk
    return answer


def ask(monitor, command):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.connect(monitor)
        read_to_prompt(connection)
        connection.sendall(command.encode() + b"\n")
        return read_to_prompt(connection).decode(errors="replace")


def main(exchange, monitor):
    while True:
        for name in sorted(os.listdir(exchange)):
            if not name.endswith(".request"):
                continue
            request = os.path.join(exchange, name)
            with open(request, encoding="utf-8") as f:
                command = f.read().strip()
            reply = request[:-len(".request")] + ".reply"
            with open(reply + ".part", "w", encoding="utf-8") as f:
                f.write(ask(monitor, command))
            os.rename(reply + ".part", reply)
            os.remove(request)
        time.sleep(0.1)


if __name__ == "__main__":
    main(*sys.argv[1:])
