#!/usr/bin/env python3
"""Draws the 13 language-menu flags and writes them as PNG data URIs into ui/src/i18n/flags.ts.

Source: the flags are drawn here from geometric descriptions of each national flag (stripe
ratios, disc and crescent positions, star layouts and trigram placement as the countries' flag
laws and construction sheets give them), with the official colours. Small emblems that cannot be
told apart at 40 pixels (the Saudi inscription, the Spanish and Portuguese arms) are drawn as
simplified figures in their right places and colours.

Every image is a non-interlaced palette PNG 40 pixels wide: 21 high for the US flag, 24 for the
German flag and 27 for all others. Edges are anti-aliased by supersampling; the blended colours
go into the palette (at most 256 entries, the rarest mapped to their nearest kept colour).

Standard library only: run `python3 scripts/make-flags.py` from anywhere and commit the result.
"""

import base64
import math
import os
import struct
import sys
import zlib

WIDTH = 40
SUPERSAMPLE = 6

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


def hexrgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


# ---------------------------------------------------------------------------------------------
# Geometry helpers. Every flag is drawn in its own units: height 1, length = its aspect ratio,
# x to the right from the hoist, y downwards from the top edge.

def in_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_ring(x, y, cx, cy, r_outer, r_inner):
    d2 = (x - cx) ** 2 + (y - cy) ** 2
    return r_inner * r_inner <= d2 <= r_outer * r_outer


def in_rect(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


def in_polygon(x, y, pts):
    inside = False
    n = len(pts)
    j = n - 1
    for i in range(n):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def star_points(cx, cy, r_outer, rotation_deg=-90.0, r_inner=None):
    """Vertices of a regular five-pointed star; the default puts one point straight up."""
    if r_inner is None:
        # Inner radius of a regular pentagram.
        r_inner = r_outer * math.sin(math.radians(18)) / math.sin(math.radians(126))
    pts = []
    for k in range(10):
        r = r_outer if k % 2 == 0 else r_inner
        a = math.radians(rotation_deg + k * 36)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def near_segment(x, y, x0, y0, x1, y1, half_width):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
    px, py = x0 + t * dx, y0 + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width


def shield(x, y, cx, top, half_w, height):
    """A heraldic shield: straight sides, rounded base."""
    if x < cx - half_w or x > cx + half_w or y < top:
        return False
    straight = top + height - half_w
    if y <= straight:
        return True
    return in_circle(x, y, cx, straight, half_w)


# ---------------------------------------------------------------------------------------------
# The flags.

def flag_us():
    red, blue = hexrgb("#B22234"), hexrgb("#3C3B6E")
    # US flag construction sheet: hoist A = 1, fly B = 1.9, canton C = 7/13 by D = 0.76,
    # star spacing E = F = 0.054, G = H = 0.063, star diameter K = 0.0616.
    stripe = 1 / 13
    canton_h, canton_w = 7 / 13, 0.76
    stars = []
    for row in range(9):
        for col in range(11):
            if (row + col) % 2 == 0:
                stars.append(star_points(0.063 * (col + 1), 0.054 * (row + 1), 0.0308))

    def colour(x, y):
        if x <= canton_w and y <= canton_h:
            row = min(8, max(0, round(y / 0.054) - 1))
            col = min(10, max(0, round(x / 0.063) - 1))
            for r in (row - 1, row, row + 1):
                for c in (col - 1, col, col + 1):
                    if 0 <= r < 9 and 0 <= c < 11 and (r + c) % 2 == 0:
                        if in_polygon(x, y, stars[(r * 11 + c) // 2]):
                            return WHITE
            return blue
        return red if int(y / stripe) % 2 == 0 else WHITE

    return 1.9, colour


def flag_sa():
    green = hexrgb("#006C35")
    # The shahada above a sword whose hilt is at the fly and whose blade points to the hoist.
    # The inscription is drawn as its outline of letter strokes: four word groups on a common
    # baseline, the tall alif and lam strokes, the descending bowls and the dots.
    base = 0.47
    strokes = []
    for x0, x1 in ((0.30, 0.45), (0.50, 0.69), (0.75, 0.91), (0.97, 1.20)):
        strokes.append((x0, base, x1, base))
    for xs, top in ((0.33, 0.25), (0.37, 0.27), (0.55, 0.24), (0.59, 0.24), (0.63, 0.30),
                    (0.80, 0.26), (0.85, 0.24), (1.01, 0.25), (1.05, 0.25), (1.09, 0.30),
                    (1.16, 0.24)):
        strokes.append((xs, top, xs, base))
    bowls = ((0.47, 0.52, 0.035), (0.72, 0.53, 0.035), (0.94, 0.52, 0.035), (1.13, 0.53, 0.03))
    dots = ((0.42, 0.38), (0.68, 0.37), (0.89, 0.36), (1.12, 0.38))
    half = 0.016

    def colour(x, y):
        for x0, y0, x1, y1 in strokes:
            if near_segment(x, y, x0, y0, x1, y1, half):
                return WHITE
        for cx, cy, r in bowls:
            if in_ring(x, y, cx, cy, r + half, r - half) and y >= cy - 0.005:
                return WHITE
        for cx, cy in dots:
            if in_circle(x, y, cx, cy, 0.018):
                return WHITE
        # Sword: blade with a slightly raised point, cross-guard, grip, pommel.
        if near_segment(x, y, 0.34, 0.665, 1.05, 0.665, 0.017):
            return WHITE
        if near_segment(x, y, 0.30, 0.645, 0.34, 0.665, 0.012):
            return WHITE
        if near_segment(x, y, 1.05, 0.62, 1.05, 0.71, 0.014):
            return WHITE
        if near_segment(x, y, 1.05, 0.665, 1.17, 0.665, 0.022):
            return WHITE
        if in_circle(x, y, 1.18, 0.665, 0.026):
            return WHITE
        return green

    return 1.5, colour


def flag_de():
    black, red, gold = BLACK, hexrgb("#DD0000"), hexrgb("#FFCE00")

    def colour(x, y):
        return black if y < 1 / 3 else red if y < 2 / 3 else gold

    return 5 / 3, colour


def flag_es():
    red, yellow = hexrgb("#AA151B"), hexrgb("#F1BF00")
    gold, grey = hexrgb("#C8A200"), hexrgb("#D9D9D9")
    blue, green = hexrgb("#0039F0"), hexrgb("#058E6E")
    purple = hexrgb("#8C3A8C")
    # Red, yellow, red in 1:2:1; the arms on the yellow band with their axis at half the flag's
    # height from the hoist, 2/5 of the height tall: crowned shield between the two pillars.
    cx = 0.5

    def colour(x, y):
        # Pillars with their red scrolls, a crown on each.
        for px in (cx - 0.165, cx + 0.165):
            if in_rect(x, y, px - 0.025, 0.37, px + 0.025, 0.40):
                return gold
            if in_rect(x, y, px - 0.018, 0.40, px + 0.018, 0.64):
                if 0.48 <= y <= 0.52:
                    return red
                return grey
            if in_rect(x, y, px - 0.03, 0.64, px + 0.03, 0.67):
                return gold
        # Royal crown over the shield.
        if in_rect(x, y, cx - 0.095, 0.33, cx + 0.095, 0.38):
            return red if 0.345 <= y <= 0.365 and abs(x - cx) < 0.07 else gold
        if in_circle(x, y, cx, 0.315, 0.03):
            return gold
        if shield(x, y, cx, 0.385, 0.11, 0.30):
            # Castile, León, Aragon and Navarre quartered, Granada in the base,
            # the blue Bourbon escutcheon in the centre.
            if in_circle(x, y, cx, 0.52, 0.03):
                return blue
            if y > 0.625 and abs(x - cx) < 0.045:
                return green
            left, top = x < cx, y < 0.52
            if left and top:
                return yellow if in_rect(x, y, cx - 0.075, 0.42, cx - 0.035, 0.49) else red
            if not left and top:
                return purple if in_circle(x, y, cx + 0.055, 0.455, 0.022) else WHITE
            if left:
                return red if int((x - (cx - 0.11)) / 0.022) % 2 == 1 else yellow
            return gold if near_segment(x, y, cx + 0.01, 0.53, cx + 0.1, 0.64, 0.008) or \
                near_segment(x, y, cx + 0.1, 0.53, cx + 0.01, 0.64, 0.008) else red
        return yellow if 0.25 <= y < 0.75 else red

    return 1.5, colour


def flag_fr():
    blue, red = hexrgb("#0055A4"), hexrgb("#EF4135")

    def colour(x, y):
        return blue if x < 0.5 else WHITE if x < 1.0 else red

    return 1.5, colour


def flag_in():
    saffron, green, navy = hexrgb("#FF9933"), hexrgb("#138808"), hexrgb("#000080")
    # The Ashoka Chakra: 24 spokes, its diameter three quarters of the white band.
    cx, cy, r = 0.75, 0.5, 0.125

    def colour(x, y):
        if y < 1 / 3:
            return saffron
        if y >= 2 / 3:
            return green
        d = math.hypot(x - cx, y - cy)
        if r - 0.018 <= d <= r:
            return navy
        if d <= 0.025:
            return navy
        if d < r:
            a = math.atan2(y - cy, x - cx) % (2 * math.pi / 24)
            spoke = min(a, 2 * math.pi / 24 - a) * d
            if spoke <= 0.006:
                return navy
        return WHITE

    return 1.5, colour


def flag_id():
    red = hexrgb("#CE1126")

    def colour(x, y):
        return red if y < 0.5 else WHITE

    return 1.5, colour


def flag_jp():
    red = hexrgb("#BC002D")

    def colour(x, y):
        return red if in_circle(x, y, 0.75, 0.5, 0.3) else WHITE

    return 1.5, colour


def flag_kr():
    red, blue = hexrgb("#CD2E3A"), hexrgb("#0047A0")
    # Taegeuk diameter half the height; trigrams along the diagonals, each bar 1/24 of the
    # height thick and 1/4 long, 1/48 apart, 1/8 beyond the circle (Korean flag law, 1984).
    cx, cy, R = 0.75, 0.5, 0.25
    d = math.hypot(1.5, 1.0)
    ux, uy = 1.5 / d, 1.0 / d  # along the diagonal, hoist-top to fly-bottom
    bar, gap, length = 1 / 24, 1 / 48, 1 / 4
    inner = R + 1 / 8

    # (direction from the centre, pattern of the three bars from the centre outwards)
    trigrams = (
        ((-ux, -uy), (False, False, False)),  # geon, top left: three whole bars
        ((ux, uy), (True, True, True)),       # gon, bottom right: three broken bars
        ((ux, -uy), (True, False, True)),     # gam, top right
        ((-ux, uy), (False, True, False)),    # ri, bottom left
    )

    def colour(x, y):
        px, py = x - cx, y - cy
        if px * px + py * py <= R * R:
            a = px * ux + py * uy   # along the diagonal
            b = px * uy - py * ux   # across it, positive towards the top right
            # Red above the diagonal, blue below; the hoist-side lobe red, the fly-side lobe blue.
            if math.hypot(a + R / 2, b) <= R / 2:
                return red
            if math.hypot(a - R / 2, b) <= R / 2:
                return blue
            return red if b > 0 else blue
        for (dx, dy), broken in trigrams:
            t = px * dx + py * dy          # distance outwards along the diagonal
            s = px * -dy + py * dx         # position along the bar
            if abs(s) > length / 2:
                continue
            for i in range(3):
                start = inner + i * (bar + gap)
                if start <= t <= start + bar:
                    if broken[i] and abs(s) < gap / 2:
                        return WHITE
                    return BLACK
        return WHITE

    return 1.5, colour


def flag_pt():
    green, red = hexrgb("#006600"), hexrgb("#FF0000")
    yellow, blue = hexrgb("#FFE000"), hexrgb("#003399")
    # Green two fifths, red three fifths; the armillary sphere, half the height across, centred
    # on the border, the shield of the quinas on it.
    cx, cy, R = 0.6, 0.5, 0.25

    def colour(x, y):
        if shield(x, y, cx, 0.37, 0.085, 0.23):
            if shield(x, y, cx, 0.405, 0.055, 0.165):
                for qx, qy in ((0, 0.45), (-0.03, 0.49), (0.03, 0.49), (0, 0.49), (0, 0.53)):
                    if in_rect(x, y, cx + qx - 0.011, qy - 0.013, cx + qx + 0.011, qy + 0.013):
                        return blue
                return WHITE
            for kx, ky in ((-0.07, 0.392), (0, 0.387), (0.07, 0.392), (-0.07, 0.47),
                           (0.07, 0.47), (-0.056, 0.555), (0.056, 0.555)):
                if in_circle(x, y, cx + kx, ky, 0.012):
                    return yellow
            return red
        dist = math.hypot(x - cx, y - cy)
        if R - 0.03 <= dist <= R:
            return yellow
        if dist < R:
            if abs(y - cy) <= 0.015:
                return yellow
            if abs((y - cy) - 0.45 * (x - cx) + 0.05) <= 0.013 and dist < R - 0.02:
                return yellow
            if in_ring(x, y, cx, cy - 0.9, 0.9 - 0.12 + 0.012, 0.9 - 0.12 - 0.012):
                return yellow
            if in_ring(x, y, cx, cy + 0.9, 0.9 - 0.12 + 0.012, 0.9 - 0.12 - 0.012):
                return yellow
        return green if x < 0.6 else red

    return 1.5, colour


def flag_ru():
    blue, red = hexrgb("#0039A6"), hexrgb("#D52B1E")

    def colour(x, y):
        return WHITE if y < 1 / 3 else blue if y < 2 / 3 else red

    return 1.5, colour


def flag_tr():
    red = hexrgb("#E30A17")
    # Turkish flag law: outer crescent circle of diameter G/2 centred G/2 from the hoist; inner
    # circle of 0.4 G, its centre G/16 further out; the star's circle of G/4 begins G/3 beyond
    # the inner circle's hoist-side edge; one point of the star faces the hoist.
    outer_cx, outer_r = 0.5, 0.25
    inner_cx, inner_r = 0.5 + 1 / 16, 0.2
    star_r = 0.125
    star_cx = inner_cx - inner_r + 1 / 3 + star_r
    star = star_points(star_cx, 0.5, star_r, rotation_deg=180)

    def colour(x, y):
        if in_circle(x, y, outer_cx, 0.5, outer_r) and not in_circle(x, y, inner_cx, 0.5, inner_r):
            return WHITE
        if in_polygon(x, y, star):
            return WHITE
        return red

    return 1.5, colour


def flag_ua():
    blue, yellow = hexrgb("#0057B7"), hexrgb("#FFD700")

    def colour(x, y):
        return blue if y < 0.5 else yellow

    return 1.5, colour


# Language code, flag drawing, image height.
FLAGS = (
    ("en", flag_us, 21),
    ("ar", flag_sa, 27),
    ("de", flag_de, 24),
    ("es", flag_es, 27),
    ("fr", flag_fr, 27),
    ("hi", flag_in, 27),
    ("id", flag_id, 27),
    ("ja", flag_jp, 27),
    ("ko", flag_kr, 27),
    ("pt", flag_pt, 27),
    ("ru", flag_ru, 27),
    ("tr", flag_tr, 27),
    ("uk", flag_ua, 27),
)


# ---------------------------------------------------------------------------------------------
# Rendering and PNG encoding.

def render(make, height):
    ratio, colour = make()
    # Fit the flag's own proportions into the image; both axes scale alike.
    scale_x = ratio / WIDTH
    scale_y = 1.0 / height
    pixels = []
    n = SUPERSAMPLE
    for py in range(height):
        row = []
        for px in range(WIDTH):
            acc = [0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = colour((px + (sx + 0.5) / n) * scale_x, (py + (sy + 0.5) / n) * scale_y)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
            row.append(tuple(round(v / (n * n)) for v in acc))
        pixels.append(row)
    return pixels


def build_palette(pixels):
    counts = {}
    for row in pixels:
        for c in row:
            counts[c] = counts.get(c, 0) + 1
    kept = sorted(counts, key=lambda c: (-counts[c], c))[:256]
    index = {c: i for i, c in enumerate(kept)}

    def nearest(c):
        if c in index:
            return index[c]
        best = min(kept, key=lambda k: (k[0] - c[0]) ** 2 + (k[1] - c[1]) ** 2 + (k[2] - c[2]) ** 2)
        index[c] = index[best]
        return index[best]

    rows = [[nearest(c) for c in row] for row in pixels]
    return kept, rows


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(palette, rows):
    height, width = len(rows), len(rows[0])
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)  # 8-bit palette, no interlace
    plte = b"".join(bytes(c) for c in palette)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"PLTE", plte) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = os.path.join(root, "ui", "src", "i18n", "flags.ts")
    lines = [
        "// Generated by scripts/make-flags.py; do not edit by hand, run the script again.",
        "// Palette PNGs, 40 pixels wide, each flag in its own proportions.",
        "import type { LanguageCode } from \"./types\";",
        "",
        "export const FLAGS: Readonly<Record<LanguageCode, string>> = {",
    ]
    for code, make, height in FLAGS:
        palette, rows = build_palette(render(make, height))
        png = encode_png(palette, rows)
        uri = "data:image/png;base64," + base64.b64encode(png).decode("ascii")
        lines.append(f"  {code}: \"{uri}\",")
        print(f"{code}: {WIDTH}x{height}, {len(palette)} colours, {len(png)} bytes", file=sys.stderr)
    lines.append("};")
    with open(target, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
