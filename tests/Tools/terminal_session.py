#!/usr/bin/env python3
"""The stand-in as a person meets it at a terminal program: lte-sim --serve-pty, keys typed on
the pseudo-terminal, and the bytes the screen gets back, echo included, compared case by case.

    terminal_session.py LTE_SIM SCENARIO

The cases run in order on one session, so a setting one of them changes holds for the next ones
until a case sets it back. Exit status 0 when every case showed what it should, 1 otherwise.
"""
import os
import re
import select
import subprocess
import sys
import time
import tty

READY = "\r\nRDY\r\n"
COPS_FOUND = '+COPS: (2,"SMART","SMART","51503",7),,(0-4),(0-2)'


def reply(*lines):
    """The framed information lines and OK of a verbose reply."""
    return "".join(f"\r\n{line}\r\n" for line in lines) + "\r\nOK\r\n"


# What is typed, what comes back (the echo, then the reply), and the least time the reply may
# take (the search's), in order.
CASES = [
    ("backspace (S5) takes back the character before it, and erases it on the screen",
     "AT+CPINN\b?\r", "AT+CPINN\b \b?\r" + reply("+CPIN: READY"), 0),
    ("backspace with nothing typed takes back nothing", "\bAT\r", "AT\r" + reply(), 0),
    ("ATI: maker, model and revision", "ATI\r",
     "ATI\r" + reply("Quectel\r\nEG91\r\nRevision: EG91EXGAR08A05M1G"), 0),
    ("AT+QCCID answers in its own name", "AT+QCCID\r",
     "AT+QCCID\r" + reply("+QCCID: 89630323255005280715"), 0),
    ("AT+ICCID in its own", "AT+ICCID\r", "AT+ICCID\r" + reply("+ICCID: 89630323255005280715"), 0),
    ("a trailing blank is ignored", "AT+CMEE=1 \r", "AT+CMEE=1 \r" + reply(), 0),
    ("blanks between and inside commands are ignored", "at e1 +cmee ? \r",
     "at e1 +cmee ? \r" + reply("+CMEE: 1"), 0),
    ("a blank inside a string stays", 'AT+CGDCONT=1, "IP", "my apn" \r',
     'AT+CGDCONT=1, "IP", "my apn" \r' + reply(), 0),
    ("...as the context shows", "AT+CGDCONT?\r",
     "AT+CGDCONT?\r" + reply('+CGDCONT: 1,"IP","my apn","0.0.0.0",0,0,0,0'), 0),
    ("A/ runs the last command line again at once, no CR", "A/",
     "A/" + reply('+CGDCONT: 1,"IP","my apn","0.0.0.0",0,0,0,0'), 0),
    ("a/ too, after an edited line", "AT+CMEE?x\b\ra/",
     "AT+CMEE?x\b \b\r" + reply("+CMEE: 1") + "a/" + reply("+CMEE: 1"), 0),
    ("S3 reads as three digits", "ATS3?\r", "ATS3?\r" + reply("013"), 0),
    ("S3 changed: it ends the lines, and frames the replies from the changing line's own on",
     "ATS3=64\rAT@ATI@", "ATS3=64\r@\nOK@\nAT@@\nOK@\nATI@@\nQuectel@\nEG91@\n"
     "Revision: EG91EXGAR08A05M1G@\n@\nOK@\n", 0),
    ("S3 back to CR", "ATS3=13@", "ATS3=13@" + reply(), 0),
    ("S4 changed frames the replies", "ATS4=33\rATS4=10\r",
     "ATS4=33\r\r!OK\r!ATS4=10\r" + reply(), 0),
    ("S5 set to DEL, which many terminals send for backspace", "ATS5=127\rAT+CSQQ\x7f\r",
     "ATS5=127\r" + reply() + "AT+CSQQ\b \b\r" + reply("+CSQ: 99,99"), 0),
    ("an S-parameter outside 0 to 127 is refused", "ATS5=128\r", "ATS5=128\r\r\nERROR\r\n", 0),
    ("AT+COPS=? answers after the network search, the current operator as stat 2",
     "AT+COPS=?\r", "AT+COPS=?\r" + reply(COPS_FOUND), 1.5),
]


def shown(data):
    """Bytes as --trace shows them, so a line end or a control character is visible."""
    return "".join(c if " " <= c <= "~" and c != "\\" else
                   {"\r": "\\r", "\n": "\\n", "\\": "\\\\"}.get(c, f"\\x{ord(c):02X}")
                   for c in data)


def read_until(fd, count, seconds):
    """What the terminal receives until `count` bytes have come or `seconds` have passed."""
    got = b""
    deadline = time.monotonic() + seconds
    while len(got) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        got += os.read(fd, 4096)
    return got.decode("latin-1")


def start_server(sim, scenario):
    # The test's own close of the terminal ends the server, as a script wants it.
    server = subprocess.Popen([sim, "--serve-pty", "--until-close", "--scenario", scenario],
                              stderr=subprocess.PIPE, text=True)
    line = server.stderr.readline()
    found = re.match(r"stand-in modem on (/dev/pts/\d+)$", line.strip())
    if not found:
        server.kill()
        sys.exit(f"the server named no pseudo-terminal: {line!r}")
    return server, found.group(1)


def main():
    sim, scenario = sys.argv[1], sys.argv[2]
    server, path = start_server(sim, scenario)
    failed = 0
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        boot = read_until(fd, len(READY), 10)
        if boot != READY:
            sys.exit(f"the modem did not boot: {shown(boot)}")
        for what, typed, expected, least in CASES:
            start = time.monotonic()
            os.write(fd, typed.encode("latin-1"))
            got = read_until(fd, len(expected), 10 + least)
            took = time.monotonic() - start
            if got != expected:
                print(f"{what}:\n  typed    {shown(typed)}\n  expected {shown(expected)}\n"
                      f"  got      {shown(got)}")
                failed = 1
            elif took < least:
                print(f"{what}: answered after {took:.2f} s, before the {least} s it takes")
                failed = 1
        os.close(fd)
        status = server.wait(timeout=10)
        if status != 0:
            print(f"the server ended with {status} when the terminal closed")
            failed = 1
    finally:
        if server.poll() is None:
            server.kill()
    print(f"{len(CASES)} cases typed, {'some failed' if failed else 'all as expected'}")
    return failed


if __name__ == "__main__":
    sys.exit(main())
