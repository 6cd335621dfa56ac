"""Renders Minecraft formatted text to a PNG, like the game's chat.

    python examples/render.py "§6Gold §lbold§r and §9blue" -o chat.png
    python examples/render.py '{"text":"Hi","color":"gold","bold":true}' -o hi.png
    python examples/render.py "§bDiamond Sword\\n§7Sharpness V" --align center --max-width 200 -o tip.png
    python examples/render.py "enchanted words" --family enchanting -o runes.png
    python examples/render.py "§nunder§r, §mstruck§r and §kmagic" --decorations --obfuscation 7 -o fx.png
    python examples/render.py "§bDiamond Sword\\n§7Sharpness V" --tooltip -o item.png
    python examples/render.py "A Server" --server-entry "§aWelcome!" --players 12/100 --ping 80 -o entry.png

The text is read as a JSON text component when it starts with '{', '[' or
'"', and as legacy-coded text otherwise ("\\n" in the argument is a line
break). Glyphs are drawn with shadows onto a dark, slightly transparent
background. Only the standard library is needed besides rubric: zlib and
struct write the PNG.
"""

import argparse
import math
import struct
import sys
import zlib

import rubric

BACKGROUND = (0, 0, 0, 144)  # the game's chat backdrop: black at about 56 %
PADDING = 4


def write_png(path, width, height, rgba):
    """Writes 8-bit RGBA pixels (rows top to bottom) as a PNG file."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    stride = width * 4
    raw = b"".join(b"\x00" + rgba[y * stride:(y + 1) * stride] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def over_background(pixels, width, height, background):
    """Composites straight-alpha text pixels over a solid background colour."""
    br, bg, bb, ba = background
    out = bytearray(width * height * 4)
    for i in range(0, len(out), 4):
        r, g, b, a = pixels[i:i + 4]
        oa = a + ba * (255 - a) // 255
        if oa:
            out[i] = (r * a + br * ba * (255 - a) // 255) // oa
            out[i + 1] = (g * a + bg * ba * (255 - a) // 255) // oa
            out[i + 2] = (b * a + bb * ba * (255 - a) // 255) // oa
        out[i + 3] = oa
    return bytes(out)


def crop(pixels, width, height):
    """Drops the blank rows below and columns right of the ink: (pixels, width, height)."""
    stride = width * 4
    alpha = [pixels[y * stride + 3:(y + 1) * stride:4] for y in range(height)]
    rows = [y for y in range(height) if any(alpha[y])]
    bottom = rows[-1] + 1 if rows else 0
    right = max((max(x for x, a in enumerate(alpha[y]) if a) + 1 for y in rows), default=0)
    out = b"".join(pixels[y * stride:y * stride + right * 4] for y in range(bottom))
    return out, right, bottom


def read_text(text):
    if text[:1] in ("{", "[", '"'):
        return rubric.Rubric.parse_json(text)
    return rubric.Rubric.parse(text.replace("\\n", "\n"))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("text", nargs="?", default="§6Gold §lbold§r, §9blue §oitalic§r and §cred")
    parser.add_argument("-o", "--output", default="rubric.png", help="PNG file to write (default: rubric.png)")
    parser.add_argument("--size", type=float, default=24.0, help="font size in pixels (24: two pixels per design pixel)")
    parser.add_argument("--max-width", type=float, help="break lines wider than this many pixels")
    parser.add_argument("--align", default="left", choices=["left", "center", "right"])
    parser.add_argument("--font-set", default="modern", choices=["modern", "legacy"])
    parser.add_argument("--family", choices=["enchanting", "illager"], help="draw plain text in a family font")
    parser.add_argument("--decorations", action="store_true", help="draw underlines and strikethroughs")
    parser.add_argument("--obfuscation", type=int, metavar="SEED",
                        help="draw obfuscated text as the frame SEED of its flicker (default: plainly)")
    parser.add_argument("--tooltip", action="store_true", help="draw the text as an item tooltip")
    parser.add_argument("--server-entry", metavar="MOTD",
                        help="draw a server-list entry named by the text, with this MOTD")
    parser.add_argument("--players", metavar="ONLINE/MAX", help="the player count of a server entry")
    parser.add_argument("--ping", type=int, metavar="MS", help="the ping of a server entry, for its signal bars")
    parser.add_argument("--scale", type=int, default=2, help="image pixels per game pixel of a tooltip or entry")
    args = parser.parse_args(argv)

    fonts = rubric.FontSystem.modern() if args.font_set == "modern" else rubric.FontSystem.legacy()
    if args.tooltip:
        inner = rubric.render_tooltip(fonts, read_text(args.text), scale=args.scale)
        pixels, inner_width, inner_height = inner.data(), inner.width, inner.height
    elif args.server_entry is not None:
        players = tuple(int(n) for n in args.players.split("/")) if args.players else None
        inner = rubric.render_server_entry(fonts, read_text(args.text), read_text(args.server_entry),
                                           players=players, ping_ms=args.ping, scale=args.scale)
        pixels, inner_width, inner_height = inner.data(), inner.width, inner.height
    elif args.family:
        family = {"enchanting": rubric.FontFamily.Enchanting, "illager": rubric.FontFamily.Illager}[args.family]
        text = args.text.replace("\\n", " ")
        width = math.ceil(fonts.measure_family(text, args.size, family)) + 1
        inner = rubric.render_family(fonts, text, width, math.ceil(args.size * 1.25), args.size, family)
        pixels, inner_width, inner_height = crop(inner.data(), inner.width, inner.height)
    else:
        text = read_text(args.text)
        options = rubric.LayoutOptions(args.size).with_shadow(True).with_align(args.align) \
            .with_decorations(args.decorations).with_obfuscation(args.obfuscation)
        if args.max_width is not None:
            options = options.with_max_width(args.max_width)
        # Exactly the size of the ink, shadows and decorations included.
        inner = rubric.render_fit(fonts, text, options)
        pixels, inner_width, inner_height = inner.data(), inner.width, inner.height

    pad = PADDING
    width, height = inner_width + 2 * pad, inner_height + 2 * pad
    # Place the text inside a padded frame, then lay it over the background.
    framed = bytearray(width * height * 4)
    row = inner_width * 4
    for y in range(inner_height):
        start = ((y + pad) * width + pad) * 4
        framed[start:start + row] = pixels[y * row:(y + 1) * row]
    write_png(args.output, width, height, over_background(framed, width, height, BACKGROUND))
    print(f"wrote {args.output} ({width} x {height})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
