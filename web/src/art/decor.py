#!/usr/bin/env python3
"""Draws the theme backdrops: the SVG art fixed behind the content column.

Three themes have one: the jungle (vines, leaf fans, a monkey on a branch,
palm fronds), the pizza (strings of peppers and basil, a tomato, a mushroom,
a cheese wedge and a pepperoni) and the eagle (two rifles, the parchment and
its seal, the eagle). Each is one <div class="decor decor-THEME"> line of
decor.html, which the build puts into the page as it is; the look of the
layers (where they sit, how big, how faint) is in decor.css.

Most of the art is a few shapes repeated: a leaf that every fan and vine
uses (an SVG <use>), a palm frond with its veins, a basil leaf, a pepper, a
rifle. Numbers are written as JavaScript writes them, the way the art was
first drawn, so that the output stays byte for byte what the page shipped.

Standard library only.
Usage: decor.py            write decor.html beside this script
       decor.py --check    exit 1 when decor.html is not what this draws
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, 'decor.html')


def num(v):
    """A number as JavaScript's String() writes it (no '.0' on whole floats)."""
    if isinstance(v, float):
        return str(int(v)) if v.is_integer() else repr(v)
    return str(v)


def round1(v):
    """Math.round(v * 10) / 10."""
    return math.floor(v * 10 + 0.5) / 10


def decor(theme, *svgs):
    return f'<div class="decor decor-{theme}" aria-hidden="true">' + ''.join(svgs) + '</div>'


def svg(cls, box, *parts):
    return f'<svg class="{cls}" viewBox="{box}">' + ''.join(parts) + '</svg>'


# ---- jungle ----

LEAF_DEF = ('<defs><g id="zbd-leaf"><path d="M0 0 C8 -9 26 -11 42 0 C26 11 8 9 0 0Z"/>'
            '<path d="M3 0 L37 0" stroke="#1B4D20" stroke-opacity=".25" stroke-width="1.4" stroke-linecap="round"/>'
            '</g></defs>')
DARK, LIGHT, MID = '#2E7D32', '#7CC44E', '#43A047'


def leaf(x, y, angle, size, fill):
    return (f'<use href="#zbd-leaf" fill="{fill}" '
            f'transform="translate({x} {y}) rotate({angle}) scale({num(size)})"/>')


def fan(x, y, size, angles):
    """Leaves spread from one point: the greens in turn, big and small by turns."""
    return ''.join(leaf(x, y, a, size * (0.9 if i % 2 else 1.05), (DARK, LIGHT, MID)[i % 3])
                   for i, a in enumerate(angles))


def vine(d, leaves):
    """A hanging vine and its small leaves: (x, y, angle, light?)."""
    return (f'<path d="{d}" fill="none" stroke="#4E8B3A" stroke-width="3" stroke-linecap="round"/>' +
            ''.join(leaf(x, y, a, 0.45, LIGHT if light else MID) for x, y, a, light in leaves))


def branch(d, bark):
    return (f'<path d="{d}" fill="#8B5A2B" stroke="#5E3B1A" stroke-width="2.4" stroke-linejoin="round"/>' +
            f'<path d="{bark}" stroke="#6E4520" stroke-width="2" stroke-linecap="round"/>')


def flower(cx, cy):
    """Five petals around a yellow heart."""
    petals = ''
    for k in range(5):
        a = math.radians(72 * k)
        x, y = round1(cx + 9 * math.sin(a)), round1(cy - 9 * math.cos(a))
        petals += (f'<ellipse cx="{num(x)}" cy="{num(y)}" rx="7" ry="9" transform="rotate({72 * k} {num(x)} {num(y)})" '
                   'fill="#FF7FB0" stroke="#E0558A" stroke-width="1.6"/>')
    return (petals + f'<circle cx="{cx}" cy="{cy}" r="6" fill="#FFD23B" stroke="#E0A526" stroke-width="1.4"/>' +
            f'<circle cx="{num(cx - 1.6)}" cy="{num(cy - 1.6)}" r="1.6" fill="#FFF3B0"/>')


MONKEY = (
    '<g><path d="M70 122 C56 128 52 146 63 149 C70 150 72 143 67 140" fill="none" stroke="#7A4A26" stroke-width="4.5" stroke-linecap="round"/>'
    '<path d="M72 98 C66 78 68 58 74 42 M90 98 C96 78 96 58 92 44" fill="none" stroke="#7A4A26" stroke-width="8" stroke-linecap="round"/>'
    '<circle cx="74" cy="41" r="5.4" fill="#E8C49A" stroke="#5E3B1A" stroke-width="1.6"/>'
    '<circle cx="92" cy="43" r="5.4" fill="#E8C49A" stroke="#5E3B1A" stroke-width="1.6"/>'
    '<path d="M75 122 L72 138 M87 122 L91 137" stroke="#7A4A26" stroke-width="8" stroke-linecap="round"/>'
    '<ellipse cx="71.5" cy="140" rx="5" ry="3.6" fill="#E8C49A"/><ellipse cx="91.5" cy="139" rx="5" ry="3.6" fill="#E8C49A"/>'
    '<ellipse cx="81" cy="110" rx="15" ry="17" fill="#8D5A34" stroke="#5E3B1A" stroke-width="2"/>'
    '<ellipse cx="81" cy="114" rx="8.6" ry="11" fill="#E8C49A"/>'
    '<circle cx="65" cy="80" r="6.4" fill="#8D5A34" stroke="#5E3B1A" stroke-width="2"/>'
    '<circle cx="97" cy="80" r="6.4" fill="#8D5A34" stroke="#5E3B1A" stroke-width="2"/>'
    '<circle cx="65" cy="80" r="3.4" fill="#E8C49A"/><circle cx="97" cy="80" r="3.4" fill="#E8C49A"/>'
    '<circle cx="81" cy="80" r="15" fill="#8D5A34" stroke="#5E3B1A" stroke-width="2"/>'
    '<path d="M70 80 C69 72 77 71 81 75 C85 71 93 72 92 80 C94 88 88 93 81 93 C74 93 68 88 70 80Z" fill="#E8C49A"/>'
    '<circle cx="76.5" cy="80" r="2.2" fill="#2E2420"/><circle cx="85.5" cy="80" r="2.2" fill="#2E2420"/>'
    '<circle cx="77.3" cy="79.2" r=".8" fill="#fff"/><circle cx="86.3" cy="79.2" r=".8" fill="#fff"/>'
    '<ellipse cx="81" cy="84.5" rx="1.6" ry="1" fill="#5E3B1A"/>'
    '<path d="M77 87.5 Q81 91 85 87.5" fill="none" stroke="#5E3B1A" stroke-width="1.6" stroke-linecap="round"/>'
    '<ellipse cx="72.6" cy="86" rx="2.4" ry="1.4" fill="#FF9EB0" opacity=".7"/>'
    '<ellipse cx="89.4" cy="86" rx="2.4" ry="1.4" fill="#FF9EB0" opacity=".7"/></g>')

FROND_VEINS = [(28, 12), (54, 18), (82, 19), (110, 15), (136, 8)]  # (height, reach) of each pair


def frond(x, y, angle, size, fill):
    """A palm frond rising from (x, y), with its midrib, veins and shine."""
    veins = ''.join(
        f'<path d="M0 -{h} Q{num(-w * 0.6)} -{h + 8} -{w} -{h + 20} M0 -{h} Q{num(w * 0.6)} -{h + 8} {w} -{h + 20}" '
        'fill="none" stroke="#1F5A24" stroke-opacity=".28" stroke-width="1.6" stroke-linecap="round"/>'
        for h, w in FROND_VEINS)
    return (f'<g transform="translate({x} {y}) rotate({angle}) scale({size})">'
            f'<path d="M0 0 C-30 -30 -36 -112 0 -168 C36 -112 30 -30 0 0Z" fill="{fill}" stroke="#1F5A24" stroke-width="2.2" stroke-linejoin="round"/>'
            '<path d="M0 -4 L0 -156" stroke="#1F5A24" stroke-opacity=".45" stroke-width="2.2" stroke-linecap="round"/>' +
            veins +
            '<path d="M-12 -40 C-18 -70 -16 -100 -6 -130" fill="none" stroke="#fff" stroke-opacity=".18" stroke-width="3" stroke-linecap="round"/>'
            '</g>')


PALMS = [(6, 192, 8, 1, DARK), (6, 192, 36, 0.95, MID), (6, 192, 64, 0.86, LIGHT)]


def jungle():
    top_left = svg(
        'dj-tl', '0 0 230 250', LEAF_DEF,
        vine('M156 48 C150 80 166 110 156 140 C148 166 162 190 158 214',
             [(154, 80, 160, 0), (161, 112, 30, 1), (153, 150, 170, 0), (160, 186, 20, 1), (158, 214, 80, 1)]),
        vine('M36 46 C40 66 30 84 36 104', [(34, 72, 170, 0), (36, 102, 60, 1)]),
        '<path d="M-10 28 C40 22 110 32 214 42 C223 43 223 52 214 52 C120 49 50 44 -10 48Z" fill="#8B5A2B" stroke="#5E3B1A" stroke-width="2.4" stroke-linejoin="round"/>'
        '<path d="M118 40 C124 32 128 26 138 20" fill="none" stroke="#8B5A2B" stroke-width="6" stroke-linecap="round"/>'
        '<path d="M14 36 L40 35 M70 39 L96 41 M150 46 L176 48" stroke="#6E4520" stroke-width="2" stroke-linecap="round"/>',
        MONKEY,
        fan(8, 30, 1.2, [-160, -110, -60, -10, 30, 70, 110]),
        fan(130, 40, 1, [-150, -100, -40, 10, 50, 160]),
        fan(138, 20, 0.8, [-120, -70, -20, 200]),
        fan(206, 46, 0.9, [-80, -30, 20, 60, 100]))
    top_right = svg(
        'dj-tr', '0 0 230 330',
        vine('M92 44 C84 90 104 130 94 170 C86 206 106 240 100 300',
             [(90, 76, 160, 0), (97, 110, 20, 1), (91, 148, 165, 0), (100, 184, 25, 1), (95, 222, 160, 0), (103, 258, 30, 1)]),
        vine('M176 42 C182 70 170 96 178 126', [(178, 70, 20, 1), (174, 100, 160, 0)]),
        flower(100, 306),
        branch('M240 24 C190 24 120 32 30 36 C21 36 21 46 30 46 C120 46 190 42 240 44Z',
               'M60 40 L86 39 M130 38 L160 36 M196 35 L220 34'),
        fan(222, 30, 1.2, [-200, -150, -110, -60, 150, 190, 110]),
        fan(120, 38, 1, [-170, -120, -60, 0, 140, 190]),
        fan(34, 42, 0.9, [-200, -150, -100, 120, 170, 80]))
    bottom_left = svg('dj-bl', '0 0 190 190', *(frond(*p) for p in PALMS + [(54, 190, 80, 0.44, '#A5D46A')]))
    bottom_right = svg('dj-br', '0 0 190 190', *(frond(*p) for p in PALMS))
    return decor('jungle', top_left, top_right, bottom_left, bottom_right)


# ---- pizza ----

def string(d):
    return f'<path d="{d}" fill="none" stroke="#B08850" stroke-width="2.6" stroke-linecap="round"/>'


def pepper(x, y, angle):
    return (f'<g transform="translate({x} {y}) rotate({angle})">'
            '<path d="M-6 2 C-8 12 -6 26 -2 36 C1 44 6 50 10 50 C7 42 8 32 7 20 C6 10 6 4 4 1Z" fill="#E53935" stroke="#A6231E" stroke-width="2" stroke-linejoin="round"/>'
            '<path d="M-3 8 C-4 16 -3 26 0 34" fill="none" stroke="#FF8A80" stroke-width="2.2" stroke-linecap="round"/>'
            '<path d="M-8 3 C-6 -3 6 -3 7 2 C4 5 -4 6 -8 3Z" fill="#4CAF50" stroke="#2E7D32" stroke-width="1.6" stroke-linejoin="round"/>'
            '<path d="M0 -1 L0 -8" stroke="#2E7D32" stroke-width="2.4" stroke-linecap="round"/></g>')


BASIL, BASIL_LIGHT, BASIL_TIP = '#4CAF50', '#66BB6A', '#7CC44E'


def basil(x, y, angle, size, fill):
    rotate = '' if angle is None else f' rotate({angle})'
    return (f'<g transform="translate({x} {num(y)}){rotate} scale({num(size)})">'
            f'<path d="M0 0 C6 -8 22 -10 30 0 C22 10 6 8 0 0Z" fill="{fill}" stroke="#2E6B2A" stroke-width="1.6" stroke-linejoin="round"/>'
            '<path d="M2 0 Q14 -1.6 26 0" fill="none" stroke="#2E6B2A" stroke-opacity=".5" stroke-width="1.2" stroke-linecap="round"/></g>')


def hanger(x, top):
    """The string a sprig hangs from, tied off with a cross."""
    return (f'<path d="M{x} 0 L{x} {top}" stroke="#B08850" stroke-width="2.2"/>'
            f'<path d="M{x - 5} {top} L{x + 5} {top + 4} M{x + 5} {top} L{x - 5} {top + 4}" stroke="#B08850" stroke-width="2.4" stroke-linecap="round"/>')


def sprig(x, top, k):
    """A basil sprig hanging from (x, top), k times the full size: four pairs of
    leaves getting smaller down the stem, and one at its tip."""
    at = lambda d: top + d * k  # noqa: E731
    stem = (f'<path d="M{x} {top} C{x - 3} {num(at(40))} {x + 3} {num(at(80))} {x} {num(at(120))}" '
            'fill="none" stroke="#3E8E41" stroke-width="3.4" stroke-linecap="round"/>')
    pairs = ''
    for i, size in enumerate([1.35, 1.25, 1.1, 0.9]):
        y, spread = at(20 + 24 * i), 38 + 6 * i
        first, second = (BASIL, BASIL_LIGHT) if i % 2 == 0 else (BASIL_LIGHT, BASIL)
        pairs += basil(x, y, 90 + spread, size * k, first) + basil(x, y + 5, 90 - spread, size * k, second)
    return hanger(x, top) + stem + pairs + basil(x, at(120), 90, 0.8 * k, BASIL_TIP)


GARLIC = (
    '<path d="M94 0 L94 40" stroke="#B08850" stroke-width="2.2"/>'
    '<g transform="translate(94 40) scale(1.35)">'
    '<path d="M-4 0 C-4 -4 4 -4 4 0 L3 8 L-3 8Z" fill="#EFE6D2" stroke="#BFAE94" stroke-width="1.4"/>'
    '<path d="M-3 8 C-10 12 -24 22 -24 38 C-24 52 -13 60 0 60 C13 60 24 52 24 38 C24 22 10 12 3 8Z" fill="#FBF6EA" stroke="#A8957A" stroke-width="2" stroke-linejoin="round"/>'
    '<path d="M-1 12 C-12 24 -14 44 -8 59 M1 12 C12 24 14 44 8 59 M0 12 L0 60" fill="none" stroke="#D9CCB4" stroke-width="1.6"/>'
    '<path d="M-16 30 C-18 38 -16 46 -12 52" fill="none" stroke="#E2C6E6" stroke-width="2.4" stroke-linecap="round"/>'
    '<path d="M-4 60 L-7 68 M0 60 L0 69 M4 60 L7 68" stroke="#C9B89A" stroke-width="1.6" stroke-linecap="round"/></g>')

TOMATO = (
    '<circle cx="58" cy="134" r="34" fill="#E53935" stroke="#A6231E" stroke-width="2.4"/>'
    '<path d="M39.3 127.2 C37.6 113.6 47.8 106.8 58 106.12" fill="none" stroke="#FF8A80" stroke-width="4" stroke-linecap="round"/>'
    '<path d="M58 104 l-12 -2 l8 6 l-8 8 l12 -6 l6 10 l2 -12 l12 4 l-8 -8 l10 -6 l-12 0 l-2 -10Z" fill="#4CAF50" stroke="#2E7D32" stroke-width="1.6" stroke-linejoin="round"/>'
    '<path d="M59 100 C60 94 64 90 68 90" fill="none" stroke="#2E7D32" stroke-width="3" stroke-linecap="round"/>')

MUSHROOM = (
    '<g transform="translate(130 140)">'
    '<path d="M-9 -2 C-10 10 -10 18 -12 26 L12 26 C10 18 10 10 9 -2Z" fill="#FBF3E4" stroke="#A98C6B" stroke-width="2" stroke-linejoin="round"/>'
    '<path d="M-30 0 C-30 -26 30 -26 30 0 C20 4 -20 4 -30 0Z" fill="#C8A27A" stroke="#8D6E4F" stroke-width="2.2" stroke-linejoin="round"/>'
    '<path d="M-20 -6 C-18 -14 -10 -18 -2 -19" fill="none" stroke="#E3C8A4" stroke-width="3" stroke-linecap="round"/>'
    '<ellipse cx="10" cy="-10" rx="3.4" ry="2.2" fill="#E3C8A4"/><ellipse cx="-8" cy="-4" rx="2.4" ry="1.6" fill="#E3C8A4"/></g>')

CHEESE_HOLES = [(34, 140, 9, 7), (70, 154, 6, 5), (104, 134, 7.4, 6), (136, 154, 5, 4), (18, 160, 4, 3.4), (78, 132, 3, 2.4)]
CHEESE_DENTS = [(96, 108, 6, 2.2), (124, 106, 3.6, 1.5)]
PEPPERONI_SPOTS = [(140, 138, 3), (158, 134, 2.4), (162, 152, 3.2), (144, 158, 2.6), (134, 150, 2), (152, 146, 2.2), (168, 142, 1.8)]


def ellipses(spots, fill):
    return ''.join(f'<ellipse cx="{x}" cy="{y}" rx="{rx}" ry="{ry}" fill="{fill}"/>' for x, y, rx, ry in spots)


def pizza():
    top_left = svg(
        'dp-tl', '0 0 150 270',
        string('M-4 10 C40 18 70 14 120 4'), string('M52 14 C48 80 56 150 52 232'),
        '<path d="M46 10 C44 18 60 18 58 10 C56 4 48 4 46 10Z" fill="#C9A06A" stroke="#8A6A3A" stroke-width="1.4"/>'
        '<path d="M52 232 L46 250 M52 232 L56 252 M52 232 L51 254" stroke="#B08850" stroke-width="2" stroke-linecap="round"/>',
        pepper(52, 44, 28), pepper(52, 82, -32), pepper(53, 120, 26), pepper(53, 158, -30), pepper(52, 196, 22))
    top_right = svg(
        'dp-tr', '0 0 175 180',
        string('M10 4 C60 10 120 10 180 2'), sprig(34, 12, 1), GARLIC, sprig(144, 6, 0.85))
    bottom_left = svg(
        'dp-bl', '0 0 175 175',
        basil(-6, 122, -40, 2, BASIL), basil(-4, 150, -10, 1.9, BASIL_LIGHT), basil(92, 172, -70, 1.5, BASIL),
        TOMATO, MUSHROOM,
        basil(96, 176, -20, 1.5, BASIL_TIP), basil(10, 178, -62, 1.3, BASIL_TIP))
    bottom_right = svg(
        'dp-br', '0 0 175 175',
        '<path d="M6 122 L128 96 L160 116 L160 168 L6 170Z" fill="#F2BE3C" stroke="#C9952A" stroke-width="2.4" stroke-linejoin="round"/>'
        '<path d="M6 122 L128 96 L160 116Z" fill="#FFE58A" stroke="#C9952A" stroke-width="2.4" stroke-linejoin="round"/>'
        '<path d="M6 122 L160 116 L160 168 L6 170Z" fill="#FFD45C" stroke="#C9952A" stroke-width="2.4" stroke-linejoin="round"/>',
        ellipses(CHEESE_HOLES, '#F0B93A'), ellipses(CHEESE_DENTS, '#F0C84E'),
        '<path d="M14 125 L152 119.6" stroke="#FFF2B8" stroke-width="2.4" stroke-linecap="round"/>'
        '<circle cx="150" cy="146" r="26" fill="#C0392B" stroke="#7E2219" stroke-width="3"/>'
        '<circle cx="150" cy="146" r="21" fill="none" stroke="#A8302A" stroke-width="2"/>',
        ellipses([(x, y, r, num(r * 0.8)) for x, y, r in PEPPERONI_SPOTS], '#F5C6C0'),
        '<path d="M134.4 131.7 Q147.4 123.9 159.1 127.8" fill="none" stroke="#E06454" stroke-width="2.4" stroke-linecap="round"/>')
    return decor('pizza', top_left, top_right, bottom_left, bottom_right)


# ---- eagle ----

RIFLE = (
    '<path d="M84 210 C104 320 106 480 96 590" fill="none" stroke="#6B3F1E" stroke-width="4" stroke-linecap="round"/>'
    '<rect x="75" y="8" width="9" height="470" rx="3" fill="#4A4F57" stroke="#2A2D33" stroke-width="2"/>'
    '<path d="M79 14 L79 470" stroke="#9AA1AB" stroke-width="2"/>'
    '<rect x="76" y="2" width="4" height="10" rx="1.5" fill="#2A2D33"/>'
    '<path d="M88 40 L88 420" stroke="#6D4C2F" stroke-width="2.4" stroke-linecap="round"/>'
    '<path d="M73 150 L91 150 L92 470 L73 474Z" fill="#8B5A2B" stroke="#5E3B1A" stroke-width="2" stroke-linejoin="round"/>'
    '<path d="M77 160 L78 460" stroke="#A9723E" stroke-width="2"/>' +
    ''.join(f'<rect x="71" y="{y}" width="23" height="8" rx="2" fill="#D4A640" stroke="#9C7A26" stroke-width="1.4"/>'
            for y in (170, 280, 390)) +
    '<path d="M72 468 L92 466 L93 520 C96 548 108 590 122 640 C127 660 128 676 124 690 C108 694 86 694 69 690 C67 650 68 600 71 560 C73 530 72 500 72 468Z" fill="#8B5A2B" stroke="#5E3B1A" stroke-width="2.2" stroke-linejoin="round"/>'
    '<path d="M78 490 C80 540 82 600 80 672" fill="none" stroke="#A9723E" stroke-width="3" stroke-linecap="round"/>'
    '<path d="M93 530 C100 566 110 604 118 650" fill="none" stroke="#6E4520" stroke-width="2" stroke-linecap="round"/>'
    '<path d="M98 620 C104 618 110 632 110 650 C110 664 104 672 99 670 C94 668 94 630 98 620Z" fill="#D4A640" stroke="#9C7A26" stroke-width="1.6"/>'
    '<path d="M69 690 C86 696 108 696 125 689" fill="none" stroke="#D4A640" stroke-width="6" stroke-linecap="round"/>'
    '<rect x="90" y="464" width="14" height="30" rx="3" fill="#7B818A" stroke="#2A2D33" stroke-width="1.6"/>'
    '<path d="M100 466 C108 458 112 462 108 470" fill="none" stroke="#2A2D33" stroke-width="3" stroke-linecap="round"/>'
    '<path d="M92 500 C104 502 106 520 94 524" fill="none" stroke="#D4A640" stroke-width="3" stroke-linecap="round"/>'
    '<path d="M92 504 L97 514" stroke="#2A2D33" stroke-width="2.2" stroke-linecap="round"/>')
SPARKS = '<path d="M132 228 L142 244 L132 260 L122 244Z M30 470 L38 482 L30 494 L22 482Z" fill="#E2B64C" opacity=".35"/>'

PARCHMENT_LINES = [190, 176, 194, 182, 190, 150, 132, 144, 120]  # where each line of writing ends

PARCHMENT = (
    '<defs><linearGradient id="zbd-parch" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#F9E9BE"/>'
    '<stop offset="1" stop-color="#C79A58"/></linearGradient></defs>'
    '<path d="M26 22 Q70 14 118 22 T212 18 Q206 70 214 124 T210 230 Q166 240 120 232 T22 236 Q28 180 20 126 T26 22Z" fill="url(#zbd-parch)" stroke="#8B5E34" stroke-width="2.6" stroke-linejoin="round"/>'
    '<path d="M26 22 Q70 14 118 22 T212 18 L212 30 Q166 24 118 32 T26 34Z" fill="#FBF0CF" opacity=".55"/>'
    '<text x="118" y="64" text-anchor="middle" font-family="Georgia,\'Times New Roman\',serif" font-style="italic" font-weight="700" font-size="25" fill="#4A2E14">We the People</text>'
    '<path d="M48 74 Q118 70 188 74" fill="none" stroke="#7A5230" stroke-width="1.4" opacity=".45"/>' +
    ''.join(f'<path d="M40 {88 + 14 * i} L{end} {88 + 14 * i}" stroke="#7A5230" stroke-width="2.2" stroke-linecap="round" opacity=".25"/>'
            for i, end in enumerate(PARCHMENT_LINES)) +
    # the wax seal, its ribbons and star
    '<path d="M150 214 L140 240 L150 234 L156 244 L162 218Z M178 214 L190 238 L180 234 L176 244 L168 218Z" fill="#9C1F18"/>'
    '<path d="M166 186 C176 184 184 190 186 198 C192 204 190 214 182 218 C178 226 166 228 158 222 C148 222 144 212 146 204 C144 194 156 186 166 186Z" fill="#B3261E" stroke="#7E1A14" stroke-width="2"/>'
    '<circle cx="166" cy="205" r="11" fill="none" stroke="#8E1B15" stroke-width="2.2"/>'
    '<path d="M166 197.5 L168 202.6 L173.4 202.8 L169.2 206.2 L170.6 211.4 L166 208.4 L161.4 211.4 L162.8 206.2 L158.6 202.8 L164 202.6Z" fill="#8E1B15"/>'
    '<path d="M154 194 Q158 190 164 189" fill="none" stroke="#E0605A" stroke-width="2.4" stroke-linecap="round"/>')

# The eagle is one symbol, shown twice: whole at the bottom left, faint at the top.
EAGLE = (
    '<defs><symbol id="zbd-eagle" viewBox="0 0 190 170"><g id="zbd-wing">'
    '<path d="M86 86 C76 66 58 44 30 20 C26 16 20 12 13 9 C15 15 18 20 22 24 C14 22 9 24 7 28 C15 30 21 32 26 36 C16 36 11 40 11 45 C20 44 28 46 34 50 C24 52 21 58 23 63 C32 60 40 62 46 66 C40 70 39 76 43 79 C52 76 60 78 66 82 C62 86 63 92 69 93 C76 90 80 92 84 98Z" fill="#fff" stroke="#3A3A3A" stroke-width="2.2" stroke-linejoin="round"/>'
    '<path d="M82 88 C66 70 48 50 26 30" fill="none" stroke="#C8283A" stroke-width="5" stroke-linecap="round"/>'
    '<path d="M77 93 C64 82 50 70 34 58" fill="none" stroke="#C8283A" stroke-width="3.6" stroke-linecap="round"/>'
    '<path d="M66 84 C58 80 50 78 44 79 M46 67 C40 64 32 62 24 63" fill="none" stroke="#D9D4CC" stroke-width="1.6" stroke-linecap="round"/>'
    '</g><use href="#zbd-wing" transform="translate(190 0) scale(-1 1)"/>'
    '<path d="M85 128 L76 160 L87 154 L95 165 L103 154 L114 160 L105 128Z" fill="#fff" stroke="#3A3A3A" stroke-width="2.2" stroke-linejoin="round"/>'
    '<path d="M87 152 L91 138 M103 152 L99 138" stroke="#D9D4CC" stroke-width="1.6" stroke-linecap="round"/>'
    '<path d="M84 128 L79 139 M89 130 L86 141 M101 130 L104 141 M106 128 L111 139" stroke="#E2B64C" stroke-width="3.2" stroke-linecap="round"/>'
    '<ellipse cx="95" cy="100" rx="20" ry="29" fill="#fff" stroke="#3A3A3A" stroke-width="2.2"/>'
    '<circle cx="95" cy="58" r="16" fill="#fff" stroke="#3A3A3A" stroke-width="2.2"/>'
    '<path d="M83 55 C78 53 70 55 68 61 C68 67 72 70 77 71 C76 67 78 64.6 84 64.6Z" fill="#F2B33C" stroke="#3A3A3A" stroke-width="2" stroke-linejoin="round"/>'
    '<path d="M84 51 L93 53.4" stroke="#3A3A3A" stroke-width="2.2" stroke-linecap="round"/>'
    '<circle cx="89" cy="56" r="2.2" fill="#2B2A28"/><circle cx="89.7" cy="55.3" r=".7" fill="#fff"/>'
    # the shield on its chest, with its three stars
    '<path d="M79 86 L111 86 L111 106 C111 118 103 124 95 128 C87 124 79 118 79 106Z" fill="#1F3A6E" stroke="#E2B64C" stroke-width="2.8" stroke-linejoin="round"/>'
    '<path d="M79 96 L111 96" stroke="#E2B64C" stroke-width="2"/>'
    '<path d="M86 99 L86 116 M95 99 L95 124 M104 99 L104 116" stroke="#E2B64C" stroke-width="2" opacity=".75"/>'
    '<path d="M95 87.8 L96.1 90.2 L98.7 90.4 L96.7 92 L97.4 94.6 L95 93.2 L92.6 94.6 L93.3 92 L91.3 90.4 L93.9 90.2Z" fill="#E2B64C"/>'
    '<path d="M86.4 89.2 L87 90.6 L88.6 90.6 L87.4 91.6 L87.8 93 L86.4 92.2 L85 93 L85.4 91.6 L84.2 90.6 L85.8 90.6Z M103.6 89.2 L104.2 90.6 L105.8 90.6 L104.6 91.6 L105 93 L103.6 92.2 L102.2 93 L102.6 91.6 L101.4 90.6 L103 90.6Z" fill="#E2B64C"/>'
    '</symbol></defs><use href="#zbd-eagle"/>')


def eagle():
    return decor(
        'eagle',
        svg('de-rifle de-rifle-l', '0 0 160 700', SPARKS, RIFLE),
        svg('de-rifle de-rifle-r', '0 0 160 700', RIFLE),
        svg('de-parch', '0 0 230 250', PARCHMENT),
        svg('de-eagle', '0 0 190 170', EAGLE),
        svg('de-eagle-top', '0 0 190 170', '<use href="#zbd-eagle"/>'))


def draw():
    return ''.join(line + '\n' for line in (jungle(), pizza(), eagle()))


def main(argv):
    art = draw()
    if argv[1:] == ['--check']:
        with open(OUTPUT, encoding='utf-8', newline='') as f:
            if f.read() != art:
                sys.stderr.write(f'{OUTPUT} is not what {os.path.basename(__file__)} draws: run it to redraw\n')
                return 1
        return 0
    if argv[1:]:
        sys.stderr.write(__doc__)
        return 2
    with open(OUTPUT, 'w', encoding='utf-8', newline='') as f:
        f.write(art)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
