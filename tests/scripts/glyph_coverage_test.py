#!/usr/bin/env python3
"""Every character the popover page and the tray menu show is drawn by a
font that is installed, not as an empty box.

Lists the characters outside ASCII in the page's sources (its text tables,
components and style sheets) and in the tray's native texts, written as they
are or as \\u escapes, and asks fontconfig for a font with each
(`fc-list ":charset=HEX"`). The fonts are those the project's dependencies
bring (scripts/deps.sh); a machine that has only those must pass.

    glyph_coverage_test.py REPO_ROOT
"""

import pathlib
import re
import subprocess
import sys

# What the page shows: its sources, not its tests or test helpers.
PAGE_GLOBS = ["page/src/**/*.ts", "page/src/**/*.tsx", "page/index.html", "page/styles/*.css"]
# What the tray menu and its tooltip show, drawn by the desktop.
NATIVE_FILES = ["src/lib/tray.cpp", "src/lib/tray.hpp"]

ESCAPE = re.compile(r"\\u\{([0-9a-fA-F]{1,6})\}|\\U([0-9a-fA-F]{8})|\\u([0-9a-fA-F]{4})")


def shown_files(root):
    for pattern in PAGE_GLOBS:
        for path in sorted(root.glob(pattern)):
            if ".test." in path.name or "testing" in path.relative_to(root / "page").parts:
                continue
            yield path
    for name in NATIVE_FILES:
        yield root / name


def characters(text):
    found = {ch for ch in text if ord(ch) > 0x7F}
    for match in ESCAPE.finditer(text):
        code = int(next(group for group in match.groups() if group), 16)
        if code > 0x7F:
            found.add(chr(code))
    return found


def fonts_with(ch):
    out = subprocess.run(
        ["fc-list", ":charset=%x" % ord(ch), "family"], capture_output=True, text=True, check=True
    ).stdout
    return [line for line in out.splitlines() if line.strip()]


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    where = {}
    for path in shown_files(root):
        for ch in characters(path.read_text(encoding="utf-8")):
            where.setdefault(ch, set()).add(str(path.relative_to(root)))
    if "\u25b6" not in where or "\u23f8" not in where:
        # The tray's marks are always there; without them the scan read nothing.
        print("the scan found not even the tray's marks: wrong root?", file=sys.stderr)
        return 1
    missing = []
    for ch in sorted(where):
        fonts = fonts_with(ch)
        print("U+%04X %s %s: %s" % (ord(ch), ch, ", ".join(sorted(where[ch])), fonts[0] if fonts else "NO FONT"))
        if not fonts:
            missing.append(ch)
    failed = len(missing)
    print("%d passed, %d failed" % (len(where) - failed, failed))
    if missing:
        print(
            "no installed font draws %s: add a font package that has them to scripts/deps.sh"
            % " ".join("U+%04X" % ord(ch) for ch in missing),
            file=sys.stderr,
        )
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
