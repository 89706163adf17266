#!/usr/bin/env python3
"""The documentation holds together: README.md and the pages of docs/.

- Every relative link and picture in them names a file of the tree, and every #anchor a heading
  of the page it points to (as GitHub makes a heading's anchor), so a page or section that moves
  leaves no dead link behind.
- The README keeps the two commands, the one that builds and runs the relay and the one that
  builds and runs all the tests, and the second is the one CI runs.
- The pages the README lists for players, and its picture, are the ones the .deb ships.
- Where a text the relay prints sends the player to a part of the README, that part is there.

Usage: docs_links_test.py SOURCE_DIR. Exit status 0 when all holds, 1 with one line per fault.
"""

import pathlib
import re
import sys

# The texts the relay prints that name a part of the README (found in any source under
# kvrelay/src), and what the README must then hold.
PRINTED_REFERENCES = [
    ('"The Windows game under Proton (Steam Play)" in the README\'s "Playing on Linux"',
     ["## Playing on Linux", "**The Windows game under Proton (Steam Play).**"]),
    ("a line KVRELAY_OPTIONS=--web (see the README)",
     ["KVRELAY_OPTIONS=--web", "~/.config/kvrelay/options"]),
]

COMMANDS = [
    "bash scripts/run.sh     # builds the relay and starts it",
    "bash scripts/test.sh    # builds everything and runs all the tests",
]

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)|<img\s[^>]*src=\"([^\"]+)\"")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def without_code(text):
    """The text with fenced blocks and code spans blanked, so that links are read from prose."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(path):
    """The anchors GitHub gives the headings of a page: lower case, punctuation dropped, blanks
    as hyphens, and -1, -2, ... for a heading met again."""
    seen = {}
    result = set()
    text = re.sub(r"^```.*?^```", "", path.read_text(encoding="utf-8"), flags=re.M | re.S)
    for line in text.splitlines():
        match = HEADING.match(line)
        if not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(2).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def check_links(root, pages, faults):
    for page in pages:
        for match in LINK.finditer(without_code(page.read_text(encoding="utf-8"))):
            target = match.group(1) or match.group(2)
            if re.match(r"^[a-z]+:", target):
                continue  # a web address or mailto: not the tree's
            name = page.relative_to(root)
            file_part, _, anchor = target.partition("#")
            linked = (page.parent / file_part).resolve() if file_part else page
            if not linked.is_file():
                faults.append(f"{name}: link to {target}: no such file")
                continue
            if anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                faults.append(f"{name}: link to {target}: no such heading in {linked.relative_to(root)}")


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    readme_path = root / "README.md"
    pages = [readme_path] + sorted((root / "docs").glob("*.md"))
    faults = []
    check_links(root, pages, faults)

    readme = readme_path.read_text(encoding="utf-8")
    for command in COMMANDS:
        if command not in readme:
            faults.append(f"README.md: the command line '{command}' is missing")
    ci = (root / ".ci" / "run").read_text(encoding="utf-8")
    if "bash scripts/test.sh" not in ci:
        faults.append(".ci/run does not run the README's test command, bash scripts/test.sh")

    # The pages the README lists for players, and the pictures it shows, are what the .deb
    # installs beside it (packaging/CMakeLists.txt, KVRELAY_PLAYERS_DOCS).
    players = readme.split("For players", 1)[-1].split("For developers", 1)[0]
    listed = set(re.findall(r"\]\(docs/([\w-]+\.md)\)", players))
    shown = set(re.findall(r'src="docs/([^"]+)"', readme)) | set(re.findall(r"!\[[^\]]*\]\(docs/([^)]+)\)", readme))
    packaging = (root / "packaging" / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"set\(KVRELAY_PLAYERS_DOCS([^)]*)\)", packaging)
    shipped = set(match.group(1).split()) if match else set()
    if not listed or listed | shown != shipped:
        faults.append(f"README.md lists {sorted(listed)} for players and shows {sorted(shown)}; "
                      f"packaging/CMakeLists.txt ships {sorted(shipped)}")

    # The program's texts as it prints them: adjacent string literals joined, quotes unescaped.
    sources = "\n".join(p.read_text(encoding="utf-8") for p in (root / "kvrelay" / "src").rglob("*.cpp"))
    sources = re.sub(r'"\s*\n\s*"', "", sources).replace('\\"', '"')
    for printed, needed in PRINTED_REFERENCES:
        if printed not in sources:
            faults.append(f"no source of kvrelay/src prints {printed!r} any more: update this test")
            continue
        for text in needed:
            # A heading must be the whole line; other texts may stand anywhere.
            if (text not in readme.splitlines()) if text.startswith("#") else (text not in readme):
                faults.append(f"README.md: the relay sends players to it for {text!r}, which it lacks")

    for fault in faults:
        print(fault)
    print(f"{len(pages)} pages checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
