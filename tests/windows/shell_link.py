#!/usr/bin/env python3
"""Reads Windows shortcuts (.lnk, the Shell Link Binary File Format) for the installer's test.

Prints one JSON object per file, in the order given, with the fields the test compares:
  {"name": "kvrelay.lnk", "target": "C:\\Program Files\\kvrelay\\kvrelay.exe",
   "arguments": "--web", "working_dir": "C:\\Program Files\\kvrelay", "show": 1}
"target" is the local base path of the link's location information; "show" is the show command
(1 normal, 3 maximized, 7 minimized). A file that is not a shell link, or is cut short, ends the
program with status 1 and the reason.

Usage: shell_link.py FILE.lnk...
"""
import json
import os
import struct
import sys

HEADER_SIZE = 0x4C
HAS_TARGET_ID_LIST = 0x01
HAS_LINK_INFO = 0x02
HAS_NAME = 0x04
HAS_RELATIVE_PATH = 0x08
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80
VOLUME_ID_AND_LOCAL_BASE_PATH = 0x01


class NotAShellLink(Exception):
    pass


def unpack(data, fmt, offset):
    if offset + struct.calcsize(fmt) > len(data):
        raise NotAShellLink("cut short at byte %d" % offset)
    return struct.unpack_from(fmt, data, offset)


def c_string(data, offset):
    end = data.find(b"\0", offset)
    if offset >= len(data) or end < 0:
        raise NotAShellLink("a path runs past the end")
    return data[offset:end].decode("latin-1")  # the system's ANSI code page; paths here are ASCII


def read(path):
    data = open(path, "rb").read()
    (header_size,) = unpack(data, "<I", 0)
    if header_size != HEADER_SIZE:
        raise NotAShellLink("header size %#x, not %#x" % (header_size, HEADER_SIZE))
    (flags,) = unpack(data, "<I", 20)
    (show,) = unpack(data, "<I", 60)
    offset = HEADER_SIZE
    if flags & HAS_TARGET_ID_LIST:
        (size,) = unpack(data, "<H", offset)
        offset += 2 + size
    target = None
    if flags & HAS_LINK_INFO:
        (info_size, _, info_flags, _, base_path_offset) = unpack(data, "<IIIII", offset)
        if info_flags & VOLUME_ID_AND_LOCAL_BASE_PATH:
            target = c_string(data, offset + base_path_offset)
        offset += info_size
    strings = {}
    for flag, key in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relative_path"),
                      (HAS_WORKING_DIR, "working_dir"), (HAS_ARGUMENTS, "arguments"),
                      (HAS_ICON_LOCATION, "icon")):
        if flags & flag:
            (count,) = unpack(data, "<H", offset)
            offset += 2
            size = count * 2 if flags & IS_UNICODE else count
            if offset + size > len(data):
                raise NotAShellLink("the %s runs past the end" % key)
            raw = data[offset:offset + size]
            text = raw.decode("utf-16-le") if flags & IS_UNICODE else raw.decode("latin-1")
            # Wine counts a terminating zero in; Windows does not.
            strings[key] = text.rstrip("\0")
            offset += size
    return {
        "name": os.path.basename(path),
        "target": target,
        "arguments": strings.get("arguments", ""),
        "working_dir": strings.get("working_dir", ""),
        "show": show,
    }


def main():
    for path in sys.argv[1:]:
        try:
            print(json.dumps(read(path), sort_keys=True))
        except (OSError, NotAShellLink) as error:
            print("%s: not a readable shortcut: %s" % (path, error), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
