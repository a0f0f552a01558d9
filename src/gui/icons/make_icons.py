#!/usr/bin/env python3
"""Draws the desktop's pixel-art icons and writes them as PNG files beside this script.

Each icon is a small grid of characters, one per pixel, scaled up by whole pixels so the
art stays crisp. The program's icon is also written for the desktop's icon theme
(packaging/icons/hicolor: every size from 16 to 512 pixels and a scalable SVG drawing of
the same pixels). Run it again after changing a drawing; the files are committed.
"""
import os
import struct
import zlib

PALETTE = {
    ".": (0, 0, 0, 0),
    "k": (17, 18, 20, 255),      # ink
    "w": (250, 250, 248, 255),   # white
    "p": (243, 242, 238, 255),   # paper
    "g": (102, 106, 110, 255),   # grey
    "l": (184, 187, 192, 255),   # light grey
    "o": (232, 120, 40, 255),    # ember orange
    "y": (245, 190, 60, 255),    # flame yellow
    "r": (200, 50, 45, 255),     # red
    "b": (60, 120, 200, 255),    # blue
    "e": (70, 160, 90, 255),     # green
}

ART = {
    "Devices/Kindle.png": [
        "..kkkkkkkkkk....",
        "..kwwwwwwwwk....",
        "..kwllllllwk....",
        "..kwlwwwwlwk....",
        "..kwlwggwlwk....",
        "..kwlwwwwlwk....",
        "..kwlwggwlwk....",
        "..kwlwwwwlwk....",
        "..kwlwggwlwk....",
        "..kwlwwwwlwk....",
        "..kwllllllwk....",
        "..kwwwwwwwwk....",
        "..kwwwggwwwk....",
        "..kwwwwwwwwk....",
        "..kkkkkkkkkk....",
        "................",
    ],
    "Devices/Kobo.png": [
        "..gggggggggg....",
        "..gkkkkkkkkg....",
        "..gkwwwwwwkg....",
        "..gkwggggwkg....",
        "..gkwwwwwwkg....",
        "..gkwggggwkg....",
        "..gkwwwwwwkg....",
        "..gkwggwwwkg....",
        "..gkwwwwwwkg....",
        "..gkwggggwkg....",
        "..gkwwwwwwkg....",
        "..gkkkkkkkkg....",
        "..gkkkkkkkkg....",
        "..gggggggggg....",
        "................",
        "................",
    ],
    "Devices/Rmk.png": [
        ".kkkkkkkkkkkk...",
        ".kwwwwwwwwwwk...",
        ".kwwwwwwwwwwk...",
        ".kwwwwwwwwkwk...",
        ".kwwwwwwwkwwk...",
        ".kwwwwwwkwwwk...",
        ".kwwwwwkwwwwk...",
        ".kwwwwkwwwwwk...",
        ".kwwwkwwwwwwk...",
        ".kwwkkwwwwwwk...",
        ".kwwkwwwwwwwk...",
        ".kwwwwwwwwwwk...",
        ".kwwwwwwwwwwk...",
        ".kkkkkkkkkkkk...",
        "................",
        "................",
    ],
    "Devices/Other.png": [
        "..kkkkkkkkkk....",
        "..kwwwwwwwwk....",
        "..kwwkkkkwwk....",
        "..kwkwwwwkwk....",
        "..kwwwwwwkwk....",
        "..kwwwwwkwwk....",
        "..kwwwwkwwwk....",
        "..kwwwkwwwwk....",
        "..kwwwkwwwwk....",
        "..kwwwwwwwwk....",
        "..kwwwkwwwwk....",
        "..kwwwwwwwwk....",
        "..kkkkkkkkkk....",
        "................",
        "................",
        "................",
    ],
    "Formats/MOBI.png": [
        "................",
        ".kkkkkkkkkkkkkk.",
        ".koooooooooooook",
        ".kowwwwwwwwwwwok",
        ".kowkwwwkwwwwwok",
        ".kowkkwkkwwwwwok",
        ".kowkwkwkwwwwwok",
        ".kowkwwwkwwwwwok",
        ".kowkwwwkwwwwwok",
        ".kowwwwwwwwwwwok",
        ".kowwwwwwwwwwwok",
        ".koooooooooooook",
        ".kkkkkkkkkkkkkk.",
        "................",
        "................",
        "................",
    ],
    "Formats/EPUB.png": [
        "................",
        ".kkkkkkkkkkkkkk.",
        ".keeeeeeeeeeeeek",
        ".kewwwwwwwwwwwek",
        ".kewkkkkwwwwwwek",
        ".kewkwwwwwwwwwek",
        ".kewkkkwwwwwwwek",
        ".kewkwwwwwwwwwek",
        ".kewkkkkwwwwwwek",
        ".kewwwwwwwwwwwek",
        ".kewwwwwwwwwwwek",
        ".keeeeeeeeeeeeek",
        ".kkkkkkkkkkkkkk.",
        "................",
        "................",
        "................",
    ],
    "Formats/CBZ.png": [
        "................",
        ".kkkkkkkkkkkkkk.",
        ".kbbbbbbbbbbbbbk",
        ".kbwwwwbbwwwwwbk",
        ".kbwkkwbbwkkkwbk",
        ".kbwwwwbbwwwwwbk",
        ".kbbbbbbbbbbbbbk",
        ".kbwwwwwwwwwwwbk",
        ".kbwkkkkwkkkkwbk",
        ".kbwwwwwwwwwwwbk",
        ".kbbbbbbbbbbbbbk",
        ".kkkkkkkkkkkkkk.",
        "................",
        "................",
        "................",
        "................",
    ],
    "Formats/KFX.png": [
        "................",
        ".kkkkkkkkkkkkkk.",
        ".kyyyyyyyyyyyyyk",
        ".kywwwwwwwwwwwyk",
        ".kywkwwkwwwwwwyk",
        ".kywkwkwwwwwwwyk",
        ".kywkkwwwwwwwwyk",
        ".kywkwkwwwwwwwyk",
        ".kywkwwkwwwwwwyk",
        ".kywwwwwwwwwwwyk",
        ".kyyyyyyyyyyyyyk",
        ".kkkkkkkkkkkkkk.",
        "................",
        "................",
        "................",
        "................",
    ],
    "Icon/folio-forge.png": [
        "................",
        "......oy........",
        ".....oyyo.......",
        "....oyyyo.......",
        "...kkkkkkkkkk...",
        "..kwwwwwkwwwwk..",
        "..kwggwwkwggwk..",
        "..kwwwwwkwwwwk..",
        "..kwggwwkwggwk..",
        "..kwwwwwkwwwwk..",
        "..kkkkkkkkkkkk..",
        ".....kkkkkk.....",
        "....kgggggggk...",
        "...kkkkkkkkkkk..",
        "................",
        "................",
    ],
    "Status/info.png": [
        "................",
        ".....bbbbbb.....",
        "...bbbbbbbbbb...",
        "..bbbbbwwbbbbb..",
        "..bbbbbwwbbbbb..",
        ".bbbbbbbbbbbbbb.",
        ".bbbbbwwwbbbbbb.",
        ".bbbbbbwwbbbbbb.",
        ".bbbbbbwwbbbbbb.",
        ".bbbbbbwwbbbbbb.",
        "..bbbbbwwbbbbb..",
        "..bbbbwwwwbbbb..",
        "...bbbbbbbbbb...",
        ".....bbbbbb.....",
        "................",
        "................",
    ],
    "Status/warning.png": [
        "................",
        ".......yy.......",
        "......yyyy......",
        "......ykky......",
        ".....yykkyy.....",
        ".....yykkyy.....",
        "....yyykkyyy....",
        "....yyykkyyy....",
        "...yyyykkyyyy...",
        "...yyyyyyyyyy...",
        "..yyyyykkyyyyy..",
        "..yyyyyyyyyyyy..",
        ".yyyyyyyyyyyyyy.",
        "................",
        "................",
        "................",
    ],
    "Status/error.png": [
        "................",
        ".....rrrrrr.....",
        "...rrrrrrrrrr...",
        "..rrwwrrrrwwrr..",
        "..rrwwwrrwwwrr..",
        ".rrrrwwwwwwrrrr.",
        ".rrrrrwwwwrrrrr.",
        ".rrrrrwwwwrrrrr.",
        ".rrrrwwwwwwrrrr.",
        "..rrwwwrrwwwrr..",
        "..rrwwrrrrwwrr..",
        "...rrrrrrrrrr...",
        ".....rrrrrr.....",
        "................",
        "................",
        "................",
    ],
    "Other/folder_new.png": [
        "................",
        ".kkkkk..........",
        ".kyyyyk.........",
        ".kyyyyykkkkkkkk.",
        ".kyyyyyyyyyyyyk.",
        ".kyyyyyyyyyyyyk.",
        ".kyyyyyykyyyyyk.",
        ".kyyyyyykyyyyyk.",
        ".kyyyykkkkkyyyk.",
        ".kyyyyyykyyyyyk.",
        ".kyyyyyykyyyyyk.",
        ".kyyyyyyyyyyyyk.",
        ".kkkkkkkkkkkkkk.",
        "................",
        "................",
        "................",
    ],
    "Other/editor.png": [
        "................",
        ".kkkkkkkkkk.....",
        ".kwwwwwwwwk..kk.",
        ".kwggggwwk..kyk.",
        ".kwwwwwwk..kyk..",
        ".kwggggk..kyk...",
        ".kwwwwk..kyk....",
        ".kwgggk.kyk.....",
        ".kwwwwkkyk......",
        ".kwggkkkk.......",
        ".kwwwkkwwk......",
        ".kwwwwwwwk......",
        ".kkkkkkkkk......",
        "................",
        "................",
        "................",
    ],
    "Other/clear.png": [
        "................",
        "......kkkk......",
        ".kkkkkkkkkkkkkk.",
        "..kwwwwwwwwwwk..",
        "..kwkwwkwwkwwk..",
        "..kwkwwkwwkwwk..",
        "..kwkwwkwwkwwk..",
        "..kwkwwkwwkwwk..",
        "..kwkwwkwwkwwk..",
        "..kwkwwkwwkwwk..",
        "..kwwwwwwwwwwk..",
        "..kkkkkkkkkkkk..",
        "................",
        "................",
        "................",
        "................",
    ],
    "Other/convert.png": [
        "................",
        "........oy......",
        ".......oyy......",
        "......oyyyk.....",
        ".....oyyyyyk....",
        "..kkkkkkkkkkkk..",
        "..kwwwwwwwwwwk..",
        "...kwwwwwwwwk...",
        "....kkkkkkkk....",
        "......kggk......",
        ".....kggggk.....",
        "...kkkkkkkkkk...",
        "................",
        "................",
        "................",
        "................",
    ],
    "Other/document_new.png": [
        "................",
        "..kkkkkkkk......",
        "..kwwwwwwkk.....",
        "..kwwwwwwkwk....",
        "..kwwwwwwkkkk...",
        "..kwwwwwwwwwk...",
        "..kwwwwwwwwwk...",
        "..kwwwwkwwwwk...",
        "..kwwwwkwwwwk...",
        "..kwwkkkkkwwk...",
        "..kwwwwkwwwwk...",
        "..kwwwwkwwwwk...",
        "..kwwwwwwwwwk...",
        "..kkkkkkkkkkk...",
        "................",
        "................",
    ],
}

SCALE = {"Icon/folio-forge.png": 8}


def png(rows, scale):
    height, width = len(rows) * scale, len(rows[0]) * scale
    raw = bytearray()
    for row in rows:
        line = bytearray([0])
        for ch in row:
            line += bytes(PALETTE[ch]) * scale
        raw += line * scale

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


# The installed icon's name: the desktop entry's id.
DESKTOP_ID = "org.folioforge.Folioforge"
THEME_SIZES = (16, 32, 48, 64, 128, 256, 512)


def svg(rows):
    """The grid as one square per run of equal pixels in a row, edges kept sharp."""
    size = len(rows)
    shapes = []
    for y, row in enumerate(rows):
        x = 0
        while x < len(row):
            end = x
            while end < len(row) and row[end] == row[x]:
                end += 1
            r, g, b, a = PALETTE[row[x]]
            if a:
                shapes.append(f'  <rect x="{x}" y="{y}" width="{end - x}" height="1" fill="#{r:02x}{g:02x}{b:02x}"/>')
            x = end
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size * 8}" height="{size * 8}" '
            f'viewBox="0 0 {size} {size}" shape-rendering="crispEdges">\n' + "\n".join(shapes) + "\n</svg>\n")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, rows in ART.items():
        assert len(rows) == 16 and all(len(r) == 16 for r in rows), name
        path = os.path.join(here, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png(rows, SCALE.get(name, 2)))
    theme = os.path.join(here, "..", "..", "..", "packaging", "icons", "hicolor")
    program = ART["Icon/folio-forge.png"]
    for size in THEME_SIZES:
        write(os.path.join(theme, f"{size}x{size}", "apps", DESKTOP_ID + ".png"), png(program, size // 16))
    write(os.path.join(theme, "scalable", "apps", DESKTOP_ID + ".svg"), svg(program).encode())


if __name__ == "__main__":
    main()
