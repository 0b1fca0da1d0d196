#!/usr/bin/env python3
"""Names that a file can hold, through every output form of tarnwick-probe.

Each hostile name is a DLL's name in an image's import table, the name of the
function it imports, the name of the DLL file found beside the image, and the
name of a copy of the image itself. Every form must say it and go on: JSON
parses with a strict parser, CSV with Python's csv, everything is valid UTF-8
except a path that the text forms print as its own bytes, and the status is
the one the closure earns, never a signal.

    probe_hostile_names_test.py PROBE WRITE-IMPORTING-IMAGE
"""
import base64
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

probe, writer = sys.argv[1], sys.argv[2]
X64 = b"64 bit : AMD64 (x64)"
failures = []

# name | what it holds
HOSTILE = [
    (b"\xff-lead.dll", "a byte that UTF-8 never uses"),
    (b"\xed\xa0\x80-surrogate.dll", "a lone surrogate's bytes"),
    (b"ctl\x01\x1b[31m.dll", "control characters"),
    (b"\xc0\xaf-overlong.dll", "an over-long encoding of '/'"),
    (b"caf\xe9.dll", "Latin-1"),
    (b"long" + b"x" * 5000 + b".dll", "a name longer than any the loader takes"),
]


def fail(case, what):
    failures.append(f"{case}: {what}")


def run(args, cwd):
    done = subprocess.run([probe] + args, cwd=cwd, capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def strict_utf8(case, form, data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        fail(case, f"{form}: not UTF-8: {error}")
        return None


def refuse_constant(name):
    raise ValueError(f"not JSON: {name}")


def strings_of(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for item in value:
            yield from strings_of(item)
    elif isinstance(value, dict):
        for key, item in value.items():
            yield key
            yield from strings_of(item)


def json_records(case, form, data):
    text = strict_utf8(case, form, data)
    records = []
    for line in (text or "").splitlines():
        try:
            record = json.loads(line, parse_constant=refuse_constant)
            # Python accepts "\ud800" escapes; a strict reader does not.
            for string in strings_of(record):
                string.encode("utf-8")
            records.append(record)
        except ValueError as error:
            fail(case, f"{form}: a line that is not strict JSON ({error}): {line[:200]}")
    return records


def csv_rows(case, form, data):
    text = strict_utf8(case, form, data)
    if text is None:
        return []
    rows = list(csv.reader(io.StringIO(text, newline="")))
    if rows and any(len(row) != len(rows[0]) for row in rows):
        fail(case, f"{form}: rows of different lengths: {rows}")
    return [dict(zip(rows[0], row)) for row in rows[1:]] if rows else []


def text_lines(case, form, data, paths):
    """Valid UTF-8 once each path printed as its own bytes is taken out, and
    no control character but the tab and the line break: the names are
    escaped."""
    for path in sorted(paths, key=len, reverse=True):
        data = data.replace(path, b"<path>")
    text = strict_utf8(case, form, data)
    controls = [c for c in (text or "") if (ord(c) < 0x20 and c not in "\t\n") or 0x7F <= ord(c) <= 0x9F]
    if controls:
        fail(case, f"{form}: a control character shown as it is: {controls[:3]!r}")


def bytes_of(record, key):
    """The exact bytes of a text field: KEY_bytes when given, else the text."""
    if record.get(key + "_bytes"):
        return base64.b64decode(record[key + "_bytes"])
    return record[key].encode("utf-8") if record.get(key) is not None else None


def check_status(case, form, status, want):
    if status < 0 or status >= 128:
        fail(case, f"{form}: ended by a signal or a crash: status {status}")
    elif status not in want:
        fail(case, f"{form}: status {status}, want one of {sorted(want)}")


with tempfile.TemporaryDirectory() as tmp:
    tmp = os.fsencode(tmp)
    for number, (name, what) in enumerate(HOSTILE):
        case = f"{what} ({name[:24]!r})"
        folder = os.path.join(tmp, str(number).encode())
        os.mkdir(folder)
        app = os.path.join(folder, b"app.exe")
        function = b"fn-" + name[:40]
        subprocess.run([writer, app, name, function], check=True)
        too_long = len(name) > 255
        if not too_long:
            # The DLL is there, and lacks the function: found, then a failure.
            subprocess.run([writer, os.path.join(folder, name)], check=True)
        images = [app] if too_long else [app, os.path.join(folder, b"img-" + name)]
        if not too_long:
            subprocess.run([writer, images[1], name, function], check=True)
        # A name past the loader's length is an error of the table: status 2.
        deps_status = {2} if too_long else {1}

        for image in images:
            paths = [image, os.path.join(folder, name)]
            for form in ([], ["--detail"]):
                status, out, err = run(form + [image], folder)
                check_status(case, f"probe {form}", status, {0})
                if out.rstrip(b"\n").split(b"\n")[0] != X64:
                    fail(case, f"probe {form}: {out[:200]!r}")
                strict_utf8(case, f"probe {form}", out)
            status, out, _ = run(["--json", image], folder)
            check_status(case, "--json", status, {0})
            for record in json_records(case, "--json", out):
                if bytes_of(record, "path") != image:
                    fail(case, f"--json: path_bytes {record}")
            status, out, _ = run(["--csv", image], folder)
            check_status(case, "--csv", status, {0})
            for record in csv_rows(case, "--csv", out):
                if bytes_of(record, "path") != image:
                    fail(case, f"--csv: path_bytes {record}")

            status, out, err = run(["--deps", image], folder)
            check_status(case, "--deps", status, deps_status)
            text_lines(case, "--deps", out, paths)
            text_lines(case, "--deps (stderr)", err, paths)
            if not too_long and b"\tlacks fn-" not in out:
                fail(case, f"--deps: no line for the DLL that lacks the function: {out[:300]!r}")
            status, out, err = run(["--deps", "--tree", image], folder)
            check_status(case, "--deps --tree", status, deps_status)
            text_lines(case, "--deps --tree", out, paths)
            # Any name gives a graph that Graphviz takes, with the DLL's node.
            status, out, _ = run(["--deps", "--dot", image], folder)
            check_status(case, "--deps --dot", status, deps_status)
            strict_utf8(case, "--deps --dot", out)
            rendered = subprocess.run(["dot", "-Tsvg"], input=out, capture_output=True, timeout=60)
            if rendered.returncode != 0:
                fail(case, f"--deps --dot: dot refuses the graph: {rendered.stderr[:300]!r}")
            elif not too_long and out.count(b" -> ") < 1:
                fail(case, f"--deps --dot: no edge to the DLL: {out[:300]!r}")
            status, out, err = run(["--deps", "-l", "-0", image], folder)
            check_status(case, "--deps -l -0", status, deps_status)
            if not too_long and out.split(b"\0")[0] != os.path.join(folder, name):
                fail(case, f"--deps -l -0: not the DLL's own bytes: {out[:300]!r}")
            text_lines(case, "--deps -l (stderr)", err, paths)

            status, out, err = run(["--deps", "--json", image], folder)
            check_status(case, "--deps --json", status, deps_status)
            text_lines(case, "--deps --json (stderr)", err, paths)
            records = json_records(case, "--deps --json", out)
            status, csv_out, _ = run(["--deps", "--csv", image], folder)
            check_status(case, "--deps --csv", status, deps_status)
            rows = csv_rows(case, "--deps --csv", csv_out)
            for form, found in (("--deps --json", records), ("--deps --csv", rows)):
                hostile = [r for r in found if bytes_of(r, "name") == name]
                if too_long:
                    # The image's own record alone, which says why.
                    if len(found) != 1 or not found[0].get("error") or found[0]["needed_by"] not in (None, ""):
                        fail(case, f"{form}: not the one record of an image whose table could not be read: {found}")
                    continue
                if len(hostile) != 1:
                    fail(case, f"{form}: no one record for the DLL: {found}")
                    continue
                record = hostile[0]
                if bytes_of(record, "path") != image or bytes_of(record, "needed_by") != image:
                    fail(case, f"{form}: path or needed_by lost its bytes: {record}")
                if bytes_of(record, "found") != os.path.join(folder, name):
                    fail(case, f"{form}: found lost its bytes: {record}")
                missing = record["missing_bytes"] if "missing_bytes" in record else None
                lacks = ([base64.b64decode(m) for m in missing] if isinstance(missing, list)
                         else [base64.b64decode(m) for m in (missing or "").split()] or
                         [m.encode() for m in (record["missing"] if isinstance(record["missing"], list)
                                               else record["missing"].split())])
                if lacks != [function]:
                    fail(case, f"{form}: the function it lacks lost its bytes: {record}")

if failures:
    print("\n".join("FAIL: " + f for f in failures))
    sys.exit(1)
print(f"{len(HOSTILE)} hostile names through every form: all said, all parsed")
