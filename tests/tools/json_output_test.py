#!/usr/bin/env python3
"""gemx status --json and gemx doctor --json, read with a real JSON parser.

Usage: json_output_test.py [--wine PREFIX] GEMX_COMMAND...

GEMX_COMMAND runs the gemx client (under Wine: sh cmake/wine-run.sh PREFIX
gemx.exe, with --wine PREFIX so that Windows paths can be turned into the
prefix's Unix ones). Natively the private folder lies below a temporary
folder whose name holds control bytes; on both systems the state file is
then written by hand with control bytes and bytes that are not UTF-8 in
its texts. Every output must be one JSON object in UTF-8 with no raw
control character, with the documented keys, and the hostile bytes
written as the log's rule writes them.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HOSTILE = b"1.0\x1b[2J\x07\xff\xc2\x9b"


def fail(message):
    print("json_output_test: " + message, file=sys.stderr)
    sys.exit(1)


def parsed(output, what):
    try:
        text = output.decode("utf-8")
    except UnicodeDecodeError as error:
        fail(f"{what}: not UTF-8: {error}: {output!r}")
    body = text.rstrip("\r\n")
    if any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in body):
        fail(f"{what}: a raw control character: {text!r}")
    try:
        value = json.loads(text)
    except json.JSONDecodeError as error:
        fail(f"{what}: not JSON: {error}: {text!r}")
    if not isinstance(value, dict):
        fail(f"{what}: not one object: {text!r}")
    return value


def main():
    args = sys.argv[1:]
    prefix = None
    if args[:1] == ["--wine"]:
        prefix, args = args[1], args[2:]
    gemx = args
    work = tempfile.mkdtemp(prefix="gemx-json.")
    env = dict(os.environ)
    odd = None
    if prefix is None:
        # The private folder's path holds control bytes.
        odd = os.path.join(work.encode(), b"odd\x1b[31m\x07dir")
        os.mkdir(odd)
        env["TMPDIR"] = odd.decode("utf-8", "surrogateescape")
    else:
        env["WINEPREFIX"] = prefix

    def run(*words):
        # Standard error is not captured: under Wine a service a call starts
        # inherits the Unix standard error of whatever started that call,
        # and a pipe there would stay open while the service runs.
        done = subprocess.run(gemx + list(words), env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=300)
        return done.returncode, done.stdout

    try:
        run("stop")
        code, out = run("status", "--json")
        status = parsed(out, "status --json, nothing running")
        if code != 3 or status.get("running") is not False:
            fail(f"status --json with nothing running: exit {code}, {status}")
        for key in ("log", "log_can_rotate", "installed_version"):
            if key not in status:
                fail(f"status --json has no {key}: {status}")
        if prefix is None and "\\x1B[31m\\x07dir" not in status["log"]:
            fail(f"the log's path is not written by the log's rule: {status['log']!r}")

        if run("noop")[0] != 0:
            fail("noop failed")
        code, out = run("status", "--json")
        status = parsed(out, "status --json")
        if code != 0 or status.get("running") is not True or not isinstance(status.get("pid"), int):
            fail(f"status --json with a service: exit {code}, {status}")
        if status.get("standing") != "current" or not isinstance(status.get("helper_pid"), int):
            fail(f"status --json: the installed program and its helper expected: {status}")

        # The state file, written by hand with hostile texts. The JSON's
        # paths are printable, not the real ones: natively the folder is
        # known; under Wine its path holds nothing the rule changes.
        if prefix is None:
            folder = os.path.join(odd, b"kestrin-%d" % os.geteuid())
        else:
            windows = status["log"].rsplit("\\", 1)[0]
            folder = subprocess.run(["winepath", "-u", windows], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, timeout=60).stdout.strip()
        state = os.path.join(folder, b"gemx_pkl_service.state")
        with open(state, "rb") as f:
            lines = f.read().split(b"\n")
        with open(state, "wb") as f:
            for line in lines:
                if line.startswith(b"version ") or line.startswith(b"started "):
                    line = line.split(b" ", 1)[0] + b" " + HOSTILE
                f.write(line + b"\n")
        code, out = run("status", "--json")
        status = parsed(out, "status --json, a hostile state file")
        for key in ("version", "started"):
            if status.get(key) != "1.0\\x1B[2J\\x07\\xFF\\xC2\\x9B":
                fail(f"status --json: {key} not written by the log's rule: {status.get(key)!r}")

        code, out = run("doctor", "--json")
        doctor = parsed(out, "doctor --json")
        if not isinstance(doctor.get("ok"), bool) or not isinstance(doctor.get("checks"), list):
            fail(f"doctor --json: {doctor}")
        if code != (0 if doctor["ok"] else 1):
            fail(f"doctor --json: exit {code} with ok {doctor['ok']}")
        names = [check.get("name") for check in doctor["checks"]]
        for check in doctor["checks"]:
            if set(check) != {"name", "ok", "found", "fix"}:
                fail(f"doctor --json: a check's keys: {check}")
            if check["ok"] != (check["fix"] is None):
                fail(f"doctor --json: a check's fix: {check}")
        for name in ("programs", "libraries", "private folder", "paths", "service", "log"):
            if name not in names:
                fail(f"doctor --json has no check {name}: {names}")
        run("stop")
    finally:
        run("stop")
        shutil.rmtree(work, ignore_errors=True)
    print("json_output_test: status --json and doctor --json parse, hostile bytes escaped")


if __name__ == "__main__":
    main()
