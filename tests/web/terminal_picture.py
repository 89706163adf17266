"""What a player sees on a terminal, as an image: a tmux pane captured with its colours
(`tmux capture-pane -p -e`) drawn cell by cell with Pillow, so that a QR code on it can be decoded
with zbarimg as a phone's camera would read the screen.

Each cell is CELL pixels wide and twice as high. The block characters are drawn as terminals draw
them, filling exactly their part of the cell (a half block its upper or lower half); other
characters are drawn with a monospaced font where one is installed, only for a person looking at
the image. A theme gives the terminal's own colours: the default foreground and background and
the first sixteen of the palette, which is what a dark or a light terminal changes.
"""

import os
import re

from PIL import Image, ImageDraw, ImageFont

CELL = 6  # pixels per cell across; a cell is 2 * CELL high

# The 256-colour palette beyond the first sixteen: the 6x6x6 cube and the grey ramp.
_CUBE = (0, 95, 135, 175, 215, 255)
_XTERM16 = ((0, 0, 0), (205, 0, 0), (0, 205, 0), (205, 205, 0), (0, 0, 238), (205, 0, 205), (0, 205, 205),
            (229, 229, 229), (127, 127, 127), (255, 0, 0), (0, 255, 0), (255, 255, 0), (92, 92, 255),
            (255, 0, 255), (0, 255, 255), (255, 255, 255))

# Two terminals as players have them. The light one also turns the first sixteen colours around,
# as light themes do, so that "black" is light there.
THEMES = {
    "dark": {"fg": (204, 204, 204), "bg": (12, 12, 12), "palette": _XTERM16},
    "light": {"fg": (30, 30, 30), "bg": (253, 253, 250),
              "palette": tuple(tuple(255 - v for v in rgb) for rgb in _XTERM16)},
}


def _colour(index, theme):
    if index < 16:
        return theme["palette"][index]
    if index < 232:
        index -= 16
        return (_CUBE[index // 36], _CUBE[index // 6 % 6], _CUBE[index % 6])
    grey = 8 + 10 * (index - 232)
    return (grey, grey, grey)


_SGR = re.compile(r"\x1b\[([0-9;:]*)m")
_OTHER_ESCAPE = re.compile(r"\x1b(\[[0-9;?]*[@-~]|[()][0-9A-Za-z]|[=>])")


def parse(capture, columns, rows):
    """The cells of a `capture-pane -p -e` text: rows of (character, fg, bg, reverse), where a
    colour is None for the terminal's own, ("index", n) for a palette colour or ("rgb", r, g, b)."""
    grid = []
    # tmux writes only the changes of colour, so a colour set on one row holds on the next.
    fg = bg = None
    reverse = False
    for line in capture.split("\n")[:rows]:
        cells = []
        at = 0
        while at < len(line):
            match = _SGR.match(line, at)
            if match:
                codes = [int(c) if c else 0 for c in re.split("[;:]", match.group(1))] or [0]
                i = 0
                while i < len(codes):
                    code = codes[i]
                    if code == 0:
                        fg = bg = None
                        reverse = False
                    elif code == 7:
                        reverse = True
                    elif code == 27:
                        reverse = False
                    elif 30 <= code <= 37:
                        fg = ("index", code - 30)
                    elif 90 <= code <= 97:
                        fg = ("index", code - 90 + 8)
                    elif 40 <= code <= 47:
                        bg = ("index", code - 40)
                    elif 100 <= code <= 107:
                        bg = ("index", code - 100 + 8)
                    elif code == 39:
                        fg = None
                    elif code == 49:
                        bg = None
                    elif code in (38, 48) and i + 1 < len(codes):
                        if codes[i + 1] == 5 and i + 2 < len(codes):
                            colour = ("index", codes[i + 2])
                            i += 2
                        elif codes[i + 1] == 2 and i + 4 < len(codes):
                            colour = ("rgb", *codes[i + 2:i + 5])
                            i += 4
                        else:
                            colour = None
                        if code == 38:
                            fg = colour
                        else:
                            bg = colour
                    i += 1
                at = match.end()
                continue
            match = _OTHER_ESCAPE.match(line, at)
            if match:
                at = match.end()
                continue
            cells.append((line[at], bg if reverse else fg, fg if reverse else bg, reverse))
            at += 1
        cells = cells[:columns]
        grid.append(cells)
    while len(grid) < rows:
        grid.append([])
    return grid


def _resolve(colour, theme, default):
    if colour is None:
        return default
    if colour[0] == "index":
        return _colour(colour[1], theme)
    return tuple(colour[1:4])


def _font():
    for path in ("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",):
        if os.path.exists(path):
            return ImageFont.truetype(path, 2 * CELL - 2)
    return ImageFont.load_default()


def render(grid, columns, theme_name):
    """The cells drawn as the terminal of the theme shows them."""
    theme = THEMES[theme_name]
    image = Image.new("RGB", (columns * CELL, len(grid) * 2 * CELL), theme["bg"])
    draw = ImageDraw.Draw(image)
    font = _font()
    for y, cells in enumerate(grid):
        for x, (char, fg, bg, reverse) in enumerate(cells):
            fg_rgb = _resolve(fg, theme, theme["bg"] if reverse else theme["fg"])
            bg_rgb = _resolve(bg, theme, theme["fg"] if reverse else theme["bg"])
            left, top = x * CELL, y * 2 * CELL
            draw.rectangle((left, top, left + CELL - 1, top + 2 * CELL - 1), fill=bg_rgb)
            if char == "\u2588":
                draw.rectangle((left, top, left + CELL - 1, top + 2 * CELL - 1), fill=fg_rgb)
            elif char == "\u2580":
                draw.rectangle((left, top, left + CELL - 1, top + CELL - 1), fill=fg_rgb)
            elif char == "\u2584":
                draw.rectangle((left, top + CELL, left + CELL - 1, top + 2 * CELL - 1), fill=fg_rgb)
            elif char != " ":
                draw.text((left, top), char, fill=fg_rgb, font=font)
    return image


def text_rows(grid):
    """The characters of each row, as the player reads them."""
    return ["".join(cell[0] for cell in cells).rstrip() for cells in grid]
