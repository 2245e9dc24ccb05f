#!/usr/bin/python3
"""Writes the placeholder artwork that the pages show, under src-ui/.

The game's own artwork is not ours to ship, so every image here is an honest
placeholder of the path, kind and pixel size that the pages expect:

  maps/<map>-map.png        square tactical map: grid, name, bomb sites, attacker spawn
  maps/<map>-thumb.png      456 x 100 banner with the map's name
  assets/agents/<agent>.png 1024 x 1024 RGBA portrait card (neon: 512 x 512)
  assets/abilities/<agent>-<slot>.webp   64 x 64 lossless WebP icon
  icons/<n>x<n>.png         the application icon at 16, 24, 32, 48, 64, 128 and 256 pixels, RGBA
  icons/scalable.svg        the application icon as SVG
  icons/application-x-korvane-vrf-replay/   the .vrf file-type icon: the same sizes and SVG

The output is committed; the build and the tests never run this script.
Run it from anywhere with Debian's Python (it needs python3-pil and
fonts-dejavu-core, and the webp package's cwebp when Pillow lacks WebP):

  apt-get install python3-pil fonts-dejavu-core webp
  /usr/bin/python3 tools/generate_artwork.py

Every run writes the same bytes: colours come from fixed tables or from a
hash of the name, and no timestamp or metadata is written.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFont, features

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UI = os.path.join(ROOT, "src-ui")
ICONS = os.path.join(ROOT, "icons")
CALIBRATION_SOURCE = os.path.join(ROOT, "src", "replay_converter", "map_calibration.cpp")
FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# Map id -> (pixel size, PNG kind). Summit is true colour with alpha; the
# others use a palette.
MAPS = {
    "ascent": (2048, "P"),
    "breeze": (1024, "P"),
    "haven": (2048, "P"),
    "lotus": (1024, "P"),
    "split": (2048, "P"),
    "summit": (1024, "RGBA"),
    "sunset": (2048, "P"),
}

AGENTS = [
    "astra", "breach", "brimstone", "chamber", "clove", "cypher", "deadlock",
    "fade", "gekko", "harbor", "iso", "jett", "kayo", "killjoy", "miks", "neon",
    "omen", "phoenix", "raze", "reyna", "sage", "skye", "sova", "tejo", "veto",
    "viper", "vyse", "waylay", "yoru",
]
SLOTS = ["ability1", "ability2", "grenade", "ultimate"]
PASSIVE_AGENTS = {"jett", "astra"}
SLOT_MARKS = {"ability1": "1", "ability2": "2", "grenade": "G", "ultimate": "U", "passive": "P"}

# The map palette: a few flat colours, so the palette PNGs stay small.
MAP_COLOURS = {
    "background": (22, 27, 34),
    "floor": (44, 52, 62),
    "grid": (62, 72, 84),
    "grid_major": (88, 100, 114),
    "text": (226, 232, 240),
    "muted": (140, 150, 162),
    "site": (230, 80, 70),
    "site_text": (255, 255, 255),
    "spawn": (70, 170, 230),
}


def font(size):
    return ImageFont.truetype(FONT_PATH, size)


def calibrations():
    """The calibration table, read from the program's own table text."""
    with open(CALIBRATION_SOURCE, encoding="utf-8") as source:
        text = source.read()
    match = re.search(r'R"json\((.*?)\)json"', text, re.DOTALL)
    if not match:
        sys.exit(f"no calibration table text found in {CALIBRATION_SOURCE}")
    return {entry["mapId"]: entry for entry in json.loads(match.group(1))}


def map_point(calibration, world_x, world_y):
    """World position -> map square, as the program converts it (map x from
    world y, map y from world x), clamped to 0..1."""
    map_x = calibration["xScalarToAdd"] + calibration["xMultiplier"] * world_y
    map_y = calibration["yScalarToAdd"] + calibration["yMultiplier"] * world_x
    return min(max(map_x, 0.0), 1.0), min(max(map_y, 0.0), 1.0)


def name_colour(name, saturation=0.55, value=0.62):
    """A fixed colour per name, from a hash of it (stable across runs)."""
    hue = int(hashlib.sha256(name.encode()).hexdigest()[:4], 16) / 0xFFFF
    return hsv(hue, saturation, value)


def hsv(h, s, v):
    i = int(h * 6) % 6
    f = h * 6 - int(h * 6)
    p, q, t = v * (1 - s), v * (1 - f * s), v * (1 - (1 - f) * s)
    r, g, b = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i]
    return round(r * 255), round(g * 255), round(b * 255)


def centred_text(draw, centre, text, size, fill):
    draw.text(centre, text, font=font(size), fill=fill, anchor="mm")


def save_png(image, path, **options):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path, "PNG", optimize=True, **options)


def draw_map(map_id, size, mode, calibration):
    names = list(MAP_COLOURS)
    if mode == "P":
        image = Image.new("P", (size, size), names.index("background"))
        palette = [c for name in names for c in MAP_COLOURS[name]]
        image.putpalette(palette)
        ink = names.index
    else:
        image = Image.new("RGBA", (size, size), MAP_COLOURS["background"] + (255,))
        ink = lambda name: MAP_COLOURS[name] + (255,)
    draw = ImageDraw.Draw(image)
    unit = size / 1024

    # The playable square with a 32-cell grid, every eighth line stronger.
    margin = round(64 * unit)
    draw.rectangle([margin, margin, size - margin - 1, size - margin - 1], fill=ink("floor"))
    cells = 32
    for i in range(cells + 1):
        at = round(i * size / cells)
        colour = ink("grid_major") if i % 8 == 0 else ink("grid")
        width = max(1, round(2 * unit)) if i % 8 == 0 else 1
        draw.line([(at, 0), (at, size)], fill=colour, width=width)
        draw.line([(0, at), (size, at)], fill=colour, width=width)

    centred_text(draw, (size / 2, 34 * unit), map_id.upper(), round(40 * unit), ink("text"))
    centred_text(draw, (size / 2, size - 30 * unit), "placeholder map - not game artwork",
                 round(20 * unit), ink("muted"))

    # Bomb sites and the attacker spawn at their calibrated map points.
    radius = 36 * unit
    for site in calibration["sites"]:
        x, y = map_point(calibration, site["x"], site["y"])
        cx, cy = x * size, y * size
        draw.ellipse([cx - radius, cy - radius, cx + radius, cy + radius], fill=ink("site"))
        centred_text(draw, (cx, cy), site["name"], round(44 * unit), ink("site_text"))
    spawn = calibration["attackerSpawn"]
    x, y = map_point(calibration, spawn["x"], spawn["y"])
    cx, cy = x * size, y * size
    half = 22 * unit
    draw.polygon([(cx, cy - half), (cx + half, cy), (cx, cy + half), (cx - half, cy)],
                 fill=ink("spawn"))
    # The label stays inside the image even when the spawn lies at an edge.
    label, label_size = "ATK SPAWN", round(18 * unit)
    label_half = draw.textlength(label, font=font(label_size)) / 2 + 4 * unit
    label_x = min(max(cx, label_half), size - label_half)
    centred_text(draw, (label_x, cy + half + 18 * unit), label, label_size, ink("spawn"))

    # Palette images keep 8 bits per index whatever the palette's length.
    options = {"bits": 8} if mode == "P" else {}
    save_png(image, os.path.join(UI, "maps", f"{map_id}-map.png"), **options)


def draw_thumbnail(map_id):
    width, height = 456, 100
    image = Image.new("RGB", (width, height), MAP_COLOURS["background"])
    draw = ImageDraw.Draw(image)
    band = name_colour(map_id)
    draw.rectangle([0, 0, 11, height - 1], fill=band)
    for i in range(0, width, 24):
        draw.line([(i, 0), (i, height)], fill=MAP_COLOURS["floor"])
    draw.text((28, 50), map_id.upper(), font=font(40), fill=MAP_COLOURS["text"], anchor="lm")
    draw.text((width - 12, height - 10), "placeholder", font=font(12),
              fill=MAP_COLOURS["muted"], anchor="rd")
    save_png(image, os.path.join(UI, "maps", f"{map_id}-thumb.png"))


def draw_portrait(agent):
    size = 512 if agent == "neon" else 1024
    unit = size / 1024
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    field = name_colour(agent)
    light = tuple(min(255, c + 60) for c in field)
    # A colour card with a plain head-and-shoulders outline; the corners
    # outside the card stay transparent.
    draw.rounded_rectangle([0, 0, size - 1, size - 1], radius=round(96 * unit), fill=field + (255,))
    draw.ellipse([size * 0.36, size * 0.18, size * 0.64, size * 0.46], fill=light + (255,))
    draw.rounded_rectangle([size * 0.22, size * 0.50, size * 0.78, size * 0.86],
                           radius=round(120 * unit), fill=light + (255,))
    centred_text(draw, (size / 2, size * 0.93), agent.upper(), round(88 * unit), (255, 255, 255, 255))
    centred_text(draw, (size / 2, size * 0.07), "placeholder portrait", round(36 * unit),
                 (255, 255, 255, 200))
    save_png(image, os.path.join(UI, "assets", "agents", f"{agent}.png"))


def save_lossless_webp(image, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if features.check("webp"):
        image.save(path, "WEBP", lossless=True, quality=100, method=6, exact=True)
        return
    cwebp = shutil.which("cwebp")
    if not cwebp:
        sys.exit("Pillow has no WebP support and cwebp is missing: apt-get install webp")
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "icon.png")
        image.save(source, "PNG")
        subprocess.run([cwebp, "-quiet", "-lossless", "-exact", "-z", "9", "-metadata", "none",
                        source, "-o", path], check=True)


def draw_icon(agent, slot):
    size = 64
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    field = name_colour(agent, saturation=0.6, value=0.7)
    draw.rounded_rectangle([2, 2, size - 3, size - 3], radius=12, fill=field + (255,))
    centred_text(draw, (size / 2, 27), SLOT_MARKS[slot], 30, (255, 255, 255, 255))
    centred_text(draw, (size / 2, 52), agent[:4].upper(), 11, (255, 255, 255, 230))
    save_lossless_webp(image, os.path.join(UI, "assets", "abilities", f"{agent}-{slot}.webp"))


APP_ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
FILE_TYPE_ICON = "application-x-korvane-vrf-replay"

# The brand mark's shape as fractions of the icon's side: the wedge's left,
# right, top and bottom, and the page's gradient from its top to its bottom.
WEDGE = (0.26, 0.74, 0.20, 0.82)
WEDGE_TOP, WEDGE_BOTTOM = (255, 104, 120), (237, 54, 81)
TILE = (14, 22, 34)
TILE_RADIUS = 0.22
# The file-type icon: a light sheet with a folded corner and the wedge on it.
SHEET = (0.16, 0.84, 0.06, 0.94)  # left, right, top, bottom
SHEET_FOLD = 0.22
SHEET_FILL, SHEET_EDGE, SHEET_FOLD_FILL = (238, 243, 250), (120, 134, 152), (196, 206, 220)
SHEET_WEDGE = (0.34, 0.66, 0.34, 0.76)


def wedge_points(box, side):
    """The wedge inside box (left, right, top, bottom, as fractions): top edge,
    straight sides down to 58 %, then to a point."""
    left, right, top, bottom = (f * side for f in box)
    shoulder = top + (bottom - top) * 0.58
    return [(left, top), (right, top), (right, shoulder), ((left + right) / 2, bottom), (left, shoulder)]


def sheet_points(side):
    left, right, top, bottom = (f * side for f in SHEET)
    fold = SHEET_FOLD * side
    return [(left, top), (right - fold, top), (right, top + fold), (right, bottom), (left, bottom)]


def paint_wedge(image, box):
    big = image.size[0]
    points = wedge_points(box, big)
    top, bottom = points[0][1], points[3][1]
    mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(mask).polygon(points, fill=255)
    gradient = Image.new("RGBA", (big, big))
    gradient_draw = ImageDraw.Draw(gradient)
    for y in range(big):
        t = min(1.0, max(0.0, (y - top) / (bottom - top)))
        colour = tuple(round(a + (b - a) * t) for a, b in zip(WEDGE_TOP, WEDGE_BOTTOM))
        gradient_draw.line([(0, y), (big, y)], fill=colour + (255,))
    image.paste(gradient, (0, 0), mask)


def supersampled(size, paint):
    """Paints at four times the size and scales down, so that the small sizes
    keep smooth edges."""
    big = size * 4
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    paint(image, ImageDraw.Draw(image), big)
    return image.resize((size, size), Image.LANCZOS)


def draw_app_icon(size):
    """The converter page's brand mark, a red wedge, on a dark rounded tile."""
    def paint(image, draw, big):
        draw.rounded_rectangle([0, 0, big - 1, big - 1], radius=round(big * TILE_RADIUS), fill=TILE + (255,))
        paint_wedge(image, WEDGE)
    save_png(supersampled(size, paint), os.path.join(ICONS, f"{size}x{size}.png"))


def draw_file_type_icon(size):
    """A .vrf replay: a sheet with a folded corner carrying the brand mark."""
    def paint(image, draw, big):
        edge = max(1, round(big / 64))
        draw.polygon(sheet_points(big), fill=SHEET_FILL + (255,), outline=SHEET_EDGE + (255,), width=edge)
        right, top = SHEET[1] * big, SHEET[2] * big
        fold = SHEET_FOLD * big
        draw.polygon([(right - fold, top), (right - fold, top + fold), (right, top + fold)],
                     fill=SHEET_FOLD_FILL + (255,), outline=SHEET_EDGE + (255,), width=edge)
        paint_wedge(image, SHEET_WEDGE)
    save_png(supersampled(size, paint), os.path.join(ICONS, FILE_TYPE_ICON, f"{size}x{size}.png"))


def svg_number(value):
    return f"{value:.2f}".rstrip("0").rstrip(".")


def svg_points(points):
    return " ".join(f"{svg_number(x)},{svg_number(y)}" for x, y in points)


def svg_colour(rgb):
    return "#" + "".join(f"{c:02x}" for c in rgb)


def svg_document(body):
    gradient = (f'<linearGradient id="wedge" x1="0" y1="0" x2="0" y2="1">'
                f'<stop offset="0" stop-color="{svg_colour(WEDGE_TOP)}"/>'
                f'<stop offset="1" stop-color="{svg_colour(WEDGE_BOTTOM)}"/></linearGradient>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">\n'
            f"  <defs>{gradient}</defs>\n{body}</svg>\n")


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def write_scalable_icons():
    """The same two icons as SVG, for desktops that draw icons at any size."""
    side = 256
    app = (f'  <rect width="{side}" height="{side}" rx="{svg_number(side * TILE_RADIUS)}" '
           f'fill="{svg_colour(TILE)}"/>\n'
           f'  <polygon points="{svg_points(wedge_points(WEDGE, side))}" fill="url(#wedge)"/>\n')
    write_text(os.path.join(ICONS, "scalable.svg"), svg_document(app))

    right, top, fold = SHEET[1] * side, SHEET[2] * side, SHEET_FOLD * side
    corner = [(right - fold, top), (right - fold, top + fold), (right, top + fold)]
    edge = svg_number(side / 64)
    sheet = (f'  <polygon points="{svg_points(sheet_points(side))}" fill="{svg_colour(SHEET_FILL)}" '
             f'stroke="{svg_colour(SHEET_EDGE)}" stroke-width="{edge}" stroke-linejoin="round"/>\n'
             f'  <polygon points="{svg_points(corner)}" fill="{svg_colour(SHEET_FOLD_FILL)}" '
             f'stroke="{svg_colour(SHEET_EDGE)}" stroke-width="{edge}" stroke-linejoin="round"/>\n'
             f'  <polygon points="{svg_points(wedge_points(SHEET_WEDGE, side))}" fill="url(#wedge)"/>\n')
    write_text(os.path.join(ICONS, FILE_TYPE_ICON, "scalable.svg"), svg_document(sheet))


def main():
    if not os.path.exists(FONT_PATH):
        sys.exit(f"font {FONT_PATH} is missing: apt-get install fonts-dejavu-core")
    table = calibrations()
    for map_id, (size, mode) in MAPS.items():
        draw_map(map_id, size, mode, table[map_id])
        draw_thumbnail(map_id)
    for agent in AGENTS:
        draw_portrait(agent)
        for slot in SLOTS + (["passive"] if agent in PASSIVE_AGENTS else []):
            draw_icon(agent, slot)
    for size in APP_ICON_SIZES:
        draw_app_icon(size)
        draw_file_type_icon(size)
    write_scalable_icons()


if __name__ == "__main__":
    main()
