#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder its library does not build on.

The build writes the layers (include_layers.txt): one line per folder that is a library,
"FOLDER ALLOWED...", where ALLOWED are the folders of every library it links, directly or
through others, as the CMake files say. Every quoted include of a file in FOLDER that names a
header of another listed folder must name one of ALLOWED: an include upward, or sideways into a
part the library does not link, is reported with its file and line.

    include_layers.py LAYERS SOURCE_ROOT
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layers(path):
    layers = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            words = line.split()
            if words:
                layers[words[0]] = set(words[1:])
    return layers


def owner(header_path, folders):
    """The listed folder that holds header_path (relative to the source root), or None."""
    folder = os.path.dirname(header_path)
    return folder if folder in folders else None


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    layers = read_layers(sys.argv[1])
    root = sys.argv[2]
    # The include roots: the parent of each folder (quibs/src, kvrelay/src, ...).
    roots = sorted({os.path.dirname(folder) for folder in layers})
    faults = []
    checked = 0
    for folder, allowed in sorted(layers.items()):
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith((".h", ".cpp")):
                continue
            relative = os.path.join(folder, name)
            checked += 1
            with open(os.path.join(root, relative), encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = match.group(1)
                    for include_root in roots:
                        target = owner(os.path.normpath(os.path.join(include_root, included)), layers)
                        if target is not None and os.path.exists(os.path.join(root, include_root, included)):
                            break
                    else:
                        continue  # a system, generated or outside header
                    if target != folder and target not in allowed:
                        faults.append(f'{relative}:{number}: includes "{included}" of {target}, '
                                      f"which {folder} does not build on")
    for fault in faults:
        print(fault)
    print(f"include_layers: {checked} files in {len(layers)} folders, {len(faults)} includes out of their layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
