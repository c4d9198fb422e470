"""The rune icon folder of the community web service: the layers a rune
image is stacked from and the small pictures of the rune builder's rows.

    GET /img/icons/rune-icons/<path>   a transparent PNG, drawn on first use

The pictures are drawn here from a few simple shapes (signed distances with
one pixel of anti-aliasing), so nothing binary is committed. Every layer
covers the whole square: backgrounds fill it, the type is a frame around the
middle, the passive a badge at the top left and the active one at the bottom
right, so any stack of them reads as one rune.
"""

from __future__ import annotations

import math
import struct
import threading
import zlib
from typing import Callable, Optional

from .server import Request, Response, Router

PREFIX = "/img/icons/rune-icons/"
SIZE = 96

Rgba = tuple[int, int, int, int]
# A shape: signed distance in pixels (negative inside) at a point of the unit square.
Shape = Callable[[float, float], float]
Paint = Callable[[float, float], Rgba]


# --- Shapes (unit coordinates, distances in unit lengths) ---------------------------
def circle(cx: float, cy: float, r: float) -> Shape:
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx: float, cy: float, r: float, width: float) -> Shape:
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def rounded_box(cx: float, cy: float, hw: float, hh: float, radius: float) -> Shape:
    def d(x: float, y: float) -> float:
        qx, qy = abs(x - cx) - hw + radius, abs(y - cy) - hh + radius
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius
    return d


def ellipse(cx: float, cy: float, rx: float, ry: float) -> Shape:
    # Not exact, but close enough for a one-pixel edge at these sizes.
    return lambda x, y: (math.hypot((x - cx) / rx, (y - cy) / ry) - 1) * min(rx, ry)


def segment(ax: float, ay: float, bx: float, by: float, width: float) -> Shape:
    def d(x: float, y: float) -> float:
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - width / 2
    return d


def polygon(*points: tuple[float, float]) -> Shape:
    def d(x: float, y: float) -> float:
        best, inside = float("inf"), False
        for i, (ax, ay) in enumerate(points):
            bx, by = points[i - 1]
            vx, vy, px, py = bx - ax, by - ay, x - ax, y - ay
            t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
            best = min(best, math.hypot(px - vx * t, py - vy * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        return -best if inside else best
    return d


def outline(shape: Shape, width: float) -> Shape:
    return lambda x, y: abs(shape(x, y)) - width / 2


def union(*shapes: Shape) -> Shape:
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape: Shape, cut: Shape) -> Shape:
    return lambda x, y: max(shape(x, y), -cut(x, y))


def moved(shape: Shape, dx: float, dy: float, scale: float = 1.0) -> Shape:
    """The shape drawn in a box of `scale` at offset (dx, dy)."""
    return lambda x, y: shape((x - dx) / scale, (y - dy) / scale) * scale


# --- Paints -----------------------------------------------------------------------
def flat(colour: Rgba) -> Paint:
    return lambda x, y: colour


def radial(inner: Rgba, outer: Rgba, cx: float = 0.5, cy: float = 0.42, r: float = 0.62) -> Paint:
    def paint(x: float, y: float) -> Rgba:
        t = min(1.0, math.hypot(x - cx, y - cy) / r)
        return tuple(round(a + (b - a) * t) for a, b in zip(inner, outer))  # type: ignore[return-value]
    return paint


def vertical(top: Rgba, bottom: Rgba) -> Paint:
    return lambda x, y: tuple(round(a + (b - a) * y) for a, b in zip(top, bottom))  # type: ignore[return-value]


# --- Rendering --------------------------------------------------------------------
def render(layers: list[tuple[Shape, Paint]], size: int = SIZE) -> bytes:
    """Paints the layers in order (each over the ones before) into an RGBA PNG."""
    rows = bytearray()
    aa = 1.0 / size  # one pixel in unit lengths
    for py in range(size):
        rows.append(0)
        y = (py + 0.5) / size
        for px in range(size):
            x = (px + 0.5) / size
            r = g = b = a = 0.0
            for shape, paint in layers:
                coverage = 0.5 - shape(x, y) / aa
                if coverage <= 0:
                    continue
                sr, sg, sb, sa = paint(x, y)
                alpha = min(1.0, coverage) * sa / 255
                keep = 1 - alpha
                r, g, b = sr * alpha + r * keep, sg * alpha + g * keep, sb * alpha + b * keep
                a = alpha + a * keep
            if a > 0:
                rows += bytes((round(r / a), round(g / a), round(b / a), round(a * 255)))
            else:
                rows += b"\0\0\0\0"
    return png(size, size, bytes(rows))


def png(width: int, height: int, rgba_rows: bytes) -> bytes:
    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rgba_rows, 9))
            + chunk(b"IEND", b""))


# --- The pictures -----------------------------------------------------------------
GOLD = (240, 190, 70, 255)
GOLD_DARK = (150, 100, 30, 255)
SHADOW = (0, 0, 0, 110)
SLOT = rounded_box(0.5, 0.5, 0.46, 0.46, 0.12)


def _slot(fill: Paint, border: Rgba) -> list[tuple[Shape, Paint]]:
    return [(SLOT, fill), (outline(rounded_box(0.5, 0.5, 0.445, 0.445, 0.11), 0.02), flat(border))]


def _background(inner: Rgba, outer: Rgba) -> list[tuple[Shape, Paint]]:
    glow = circle(0.5, 0.5, 0.3)
    return [(SLOT, radial(inner, outer)), (glow, radial((255, 255, 255, 60), (255, 255, 255, 0), 0.5, 0.5, 0.3))]


def _framed(shape: Shape) -> list[tuple[Shape, Paint]]:
    return [(moved(shape, 0.0, 0.015), flat(SHADOW)), (shape, vertical(GOLD, GOLD_DARK))]


# Type frames (around the middle, open inside so the colour shows).
TYPE_SHAPES: dict[str, Shape] = {
    "object_ring": ring(0.5, 0.5, 0.3, 0.07),
    "object_amulet": union(outline(polygon((0.5, 0.2), (0.8, 0.5), (0.5, 0.8), (0.2, 0.5)), 0.06),
                           ring(0.5, 0.14, 0.05, 0.03)),
    "object_jewel": outline(polygon(*[(0.5 + 0.31 * math.cos(a), 0.5 + 0.31 * math.sin(a))
                                      for a in (math.pi / 6 + k * math.pi / 3 for k in range(6))]), 0.06),
    "object_rune": union(outline(rounded_box(0.5, 0.5, 0.27, 0.3, 0.05), 0.06),
                         segment(0.42, 0.36, 0.58, 0.5, 0.035), segment(0.58, 0.5, 0.42, 0.64, 0.035)),
}

BACKGROUNDS: dict[str, tuple[Rgba, Rgba]] = {
    "bg_red": ((235, 80, 70, 255), (90, 12, 16, 255)),
    "bg_blue": ((90, 170, 255, 255), (12, 34, 96, 255)),
    "bg_white": ((250, 250, 245, 255), (110, 116, 128, 255)),
}

# Glyphs of the passives and actives, in a unit box.
GLYPHS: dict[str, tuple[Shape, Rgba]] = {
    "dolphin": (union(subtract(ellipse(0.5, 0.55, 0.32, 0.16), circle(0.5, 0.85, 0.25)),
                      polygon((0.45, 0.42), (0.55, 0.2), (0.62, 0.42)), polygon((0.8, 0.5), (0.95, 0.35), (0.93, 0.65))),
                (90, 190, 255, 255)),
    "beaver": (union(circle(0.5, 0.45, 0.26), rounded_box(0.44, 0.72, 0.05, 0.09, 0.02),
                     rounded_box(0.56, 0.72, 0.05, 0.09, 0.02)), (196, 132, 72, 255)),
    "armadillo": (union(subtract(circle(0.5, 0.62, 0.34), rounded_box(0.5, 0.9, 0.5, 0.24, 0.0)),
                        circle(0.16, 0.58, 0.08)), (170, 160, 140, 255)),
    "bear": (union(circle(0.5, 0.62, 0.2), circle(0.24, 0.36, 0.09), circle(0.42, 0.25, 0.09),
                   circle(0.6, 0.25, 0.09), circle(0.77, 0.36, 0.09)), (150, 96, 60, 255)),
    "rabbit": (union(circle(0.5, 0.64, 0.2), ellipse(0.4, 0.3, 0.07, 0.2), ellipse(0.6, 0.3, 0.07, 0.2)),
               (235, 235, 235, 255)),
    "lungs": (union(ellipse(0.33, 0.58, 0.15, 0.26), ellipse(0.67, 0.58, 0.15, 0.26),
                    segment(0.5, 0.12, 0.5, 0.4, 0.07)), (255, 140, 160, 255)),
    "heart": (union(circle(0.35, 0.38, 0.18), circle(0.65, 0.38, 0.18),
                    polygon((0.18, 0.47), (0.82, 0.47), (0.5, 0.86))), (240, 60, 70, 255)),
    "shield": (polygon((0.2, 0.18), (0.8, 0.18), (0.8, 0.5), (0.5, 0.88), (0.2, 0.5)), (120, 180, 255, 255)),
    "feet": (union(ellipse(0.35, 0.55, 0.12, 0.25), ellipse(0.65, 0.45, 0.12, 0.25)), (255, 210, 90, 255)),
    "brain": (union(ellipse(0.36, 0.5, 0.22, 0.28), ellipse(0.64, 0.5, 0.22, 0.28)), (250, 150, 220, 255)),
    "dagger": (union(polygon((0.5, 0.08), (0.58, 0.55), (0.5, 0.62), (0.42, 0.55)),
                     segment(0.3, 0.62, 0.7, 0.62, 0.07), segment(0.5, 0.62, 0.5, 0.88, 0.08)),
               (220, 225, 235, 255)),
}
PASSIVES = ("dolphin", "beaver", "armadillo", "bear", "rabbit")
ACTIVES = ("lungs", "heart", "shield", "feet", "brain", "dagger")


def _badge(glyph: str, cx: float, cy: float, r: float) -> list[tuple[Shape, Paint]]:
    shape, colour = GLYPHS[glyph]
    box = r * 1.5
    return [
        (circle(cx, cy + 0.012, r), flat(SHADOW)),
        (circle(cx, cy, r), radial((60, 60, 64, 255), (22, 22, 24, 255), cx, cy - r / 3, r * 1.4)),
        (ring(cx, cy, r, 0.025), flat(GOLD)),
        (moved(shape, cx - box / 2, cy - box / 2, box), flat(colour)),
    ]


def _pictures() -> dict[str, Callable[[], list[tuple[Shape, Paint]]]]:
    pictures: dict[str, Callable[[], list[tuple[Shape, Paint]]]] = {
        "vault_empty.png": lambda: _slot(radial((40, 40, 44, 255), (16, 16, 18, 255)), (70, 70, 76, 255))
        + [(outline(circle(0.5, 0.5, 0.2), 0.015), flat((255, 255, 255, 30)))],
        "empty.png": lambda: _slot(flat((255, 255, 255, 10)), (255, 255, 255, 40)),
    }
    for name, (inner, outer) in BACKGROUNDS.items():
        pictures[f"regen/{name}.png"] = lambda i=inner, o=outer: _background(i, o)
    for name, shape in TYPE_SHAPES.items():
        pictures[f"types/{name}.png"] = lambda s=shape: _framed(s)
    for name in PASSIVES:
        pictures[f"passives/animal_{name}.png"] = lambda n=name: _badge(n, 0.24, 0.24, 0.17)
        pictures[f"{name}.png"] = lambda n=name: _badge(n, 0.5, 0.5, 0.42)
    for name in ACTIVES:
        pictures[f"actives/effected_{name}.png"] = lambda n=name: _badge(n, 0.76, 0.76, 0.17)
        pictures[f"{name}.png"] = lambda n=name: _badge(n, 0.5, 0.5, 0.42)
    return pictures


class RuneIcons:
    def __init__(self) -> None:
        self._pictures = _pictures()
        self._drawn: dict[str, bytes] = {}
        self._lock = threading.Lock()

    def names(self) -> list[str]:
        return sorted(self._pictures)

    def picture(self, name: str) -> Optional[bytes]:
        """The PNG of a picture of the folder, drawn once; None for an unknown name."""
        layers = self._pictures.get(name)
        if layers is None:
            return None
        with self._lock:
            if name not in self._drawn:
                self._drawn[name] = render(layers())
            return self._drawn[name]

    def register(self, router: Router) -> None:
        router.mount(PREFIX, self.serve)

    def serve(self, request: Request, rest: str) -> Optional[Response]:
        if request.method not in ("GET", "HEAD"):
            return None
        body = self.picture(rest)
        if body is None:
            return None
        return Response(200, [("Content-Type", "image/png"), ("Cache-Control", "max-age=86400")], body)
