"""Prints one line with how often the test harness started something once more in a CTest run:

    python3 tools/retries.py [build/release/Testing/Temporary/LastTest.log]

A harness retry (tests/cli/winerun.py, uidriver.py, test_window_actions.py) says so with a line
containing "once more" in the test's own output, which CTest shows only for a failing test; a run
that passed on retries would otherwise look like any other. Only the lines between a test's
"Output:" and "<end of output>" are counted, each for the test its header names.
"""
import re
import sys

HEADER = re.compile(r"^\d+/\d+ Test: (.+)$")


def count(lines):
    """Returns {test name: retries} in the order the tests first retried."""
    counts, name, inside = {}, "?", False
    for line in lines:
        line = line.rstrip("\r\n")
        if inside:
            if line == "<end of output>":
                inside = False
            elif "once more" in line:
                counts[name] = counts.get(name, 0) + 1
        elif line == "Output:":
            inside = True
        else:
            header = HEADER.match(line)
            if header:
                name = header.group(1)
    return counts


def main(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            counts = count(f)
    except OSError as e:
        print("Harness retries in this run: unknown (%s: %s)" % (path, e.strerror))
        return
    line = "Harness retries in this run: %d" % sum(counts.values())
    if counts:
        line += ", in " + ", ".join("%s (%d)" % item for item in counts.items())
    print(line)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build/release/Testing/Temporary/LastTest.log")
