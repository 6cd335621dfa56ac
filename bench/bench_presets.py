"""Preset speed: render_tooltip side by side with composing the same tooltip
in Pillow, and render_server_entry on its own.

    pip install pillow fonttools   # for this benchmark only
    python bench/bench_presets.py

Pillow builds the same picture from its parts: the background and its rim as
five rectangles, the border gradient row by row, then every line with its
shadow copy in the same font file (the generated modern regular face) at the
same size, lines where render_tooltip puts them. The text is a new Rubric per
call.
"""

import sys

import rubric
from bench_render import best, regular_collection

LINES = ["§bDiamond Sword", "§7When in Main Hand:", "§2 7 Attack Damage", "§2 1.6 Attack Speed",
         "§9Sharpness V", "§8minecraft:diamond_sword"]
SCALE = 2


def pillow_tooltip(Image, ImageDraw, font, lines, width, height, s):
    """The tooltip composed in Pillow: lines are (plain text, colour, shadow colour)."""
    image = Image.new("RGBA", (width, height))
    draw = ImageDraw.Draw(image)
    bg = (0x10, 0x00, 0x10, 0xF0)
    draw.rectangle((s, s, width - s - 1, height - s - 1), fill=bg)
    draw.rectangle((0, s, s - 1, height - s - 1), fill=bg)
    draw.rectangle((width - s, s, width - 1, height - s - 1), fill=bg)
    draw.rectangle((s, 0, width - s - 1, s - 1), fill=bg)
    draw.rectangle((s, height - s, width - s - 1, height - 1), fill=bg)
    border = Image.new("RGBA", (width, height))
    ring = ImageDraw.Draw(border)
    rows = height - 2 * s
    for r in range(rows):
        t = r / (rows - 1)
        c = (round(0x50 + (0x28 - 0x50) * t), 0, round(0xFF + (0x7F - 0xFF) * t), 0x50)
        y = s + r
        if r < s or r >= rows - s:
            ring.line((s, y, width - s - 1, y), fill=c)
        else:
            ring.line((s, y, 2 * s - 1, y), fill=c)
            ring.line((width - 2 * s, y, width - s - 1, y), fill=c)
    image.alpha_composite(border)
    top = 4 * s
    for i, (text, rgb, shadow) in enumerate(lines):
        y = top + (0 if i == 0 else 12 * s + 10 * s * (i - 1))
        draw.text((4 * s + s, y + s), text, font=font, fill=shadow)
        draw.text((4 * s, y), text, font=font, fill=rgb)
    return image


def main():
    fs = rubric.FontSystem.modern()
    source = "\n".join(LINES)
    tip = rubric.render_tooltip(fs, rubric.Rubric.parse(source), scale=SCALE)
    print(f"tooltip: {len(LINES)} lines, scale {SCALE}, {tip.width} x {tip.height}")
    ours = best(lambda: rubric.render_tooltip(fs, rubric.Rubric.parse(source[:-1] + source[-1]), scale=SCALE), 500)
    entry = best(lambda: rubric.render_server_entry(
        fs, "A Minecraft Server", rubric.Rubric.parse("§aWelcome!§r Survival and creative\n§6since 2011"),
        players=(12, 100), ping_ms=80, scale=SCALE), 500)

    try:
        from PIL import Image, ImageDraw, ImageFont
    except ImportError:
        print(f"render_tooltip: {ours * 1e6:.1f} us (install Pillow to compare)")
    else:
        font = ImageFont.truetype(str(regular_collection()), 12 * SCALE, index=1)
        lines = []
        for line in LINES:
            span = rubric.Rubric.parse(line).spans()[0]
            rgb = tuple(int(span.color.to_hex()[i:i + 2], 16) for i in (1, 3, 5))
            lines.append((span.text, rgb + (255,), tuple(c // 4 for c in rgb) + (255,)))
        theirs = best(lambda: pillow_tooltip(Image, ImageDraw, font, lines, tip.width, tip.height, SCALE), 200)
        print(f"render_tooltip, 6 lines: rubric {ours * 1e6:.1f} us, Pillow composed {theirs * 1e6:.1f} us, "
              f"ratio {theirs / ours:.1f}x   (target >= 10x)")
    print(f"render_server_entry, name, two MOTD lines, count and signal: {entry * 1e6:.1f} us")
    return 0


if __name__ == "__main__":
    sys.exit(main())
