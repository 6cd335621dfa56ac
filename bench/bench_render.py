"""Rendering and PNG speed, side by side with Pillow and with allocating the image.

    pip install -r bench/requirements.txt   # Pillow, fontTools, NumPy: for this benchmark only
    python bench/bench_render.py

Pillow draws the same string with the same font file (the generated modern
regular face: face index 1 of the regular collection) at the same size into
an RGBA image, with a shadow copy drawn first like rubric's.
"""

import io
import os
import pathlib
import subprocess
import sys
import tempfile
import timeit

import rubric

ROOT = pathlib.Path(__file__).resolve().parent.parent
LINE = "§6<Steve> §fhey, who is up for the §lnether§r?!!"  # 40 visible characters


def best(fn, number, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def regular_collection():
    out = pathlib.Path(tempfile.mkdtemp()) / "fonts"
    subprocess.run([sys.executable, str(ROOT / "fonts" / "generate.py"), "--out", str(out), "--only",
                    "regular"], check=True)
    return out / "rubric-regular.ttc"


def main():
    fs = rubric.FontSystem.modern()
    text = rubric.Rubric.parse(LINE)
    plain = text.plain_text()
    print(f"chat line: {len(plain)} characters")
    options = rubric.LayoutOptions(16).with_shadow(True)
    ours = best(lambda: rubric.render(fs, text, 512, 32, options), 2000)

    try:
        from PIL import Image, ImageDraw, ImageFont
    except ImportError:
        print(f"render 512x32 chat line, size 16, shadows: {ours * 1e6:.1f} us (install Pillow to compare)")
    else:
        font = ImageFont.truetype(str(regular_collection()), 16, index=1)
        offset = 16 * 0.083333336

        def pillow():
            image = Image.new("RGBA", (512, 32))
            draw = ImageDraw.Draw(image)
            draw.text((offset, offset), plain, font=font, fill=(63, 42, 0, 255))
            draw.text((0, 0), plain, font=font, fill=(255, 170, 0, 255))
            return image

        theirs = best(pillow, 500)
        print(f"render 512x32 chat line, size 16, shadows: rubric {ours * 1e6:.1f} us, "
              f"Pillow ImageDraw.text {theirs * 1e6:.1f} us, ratio {theirs / ours:.1f}x   (target >= 3x)")

    # Decorations and obfuscation against a plain render of the same text
    # (the same codes, drawn plainly), side by side in one run; a new Rubric
    # object per call.
    styled = "§6<Steve> §f§nhey, who is up§r §f§mfor the§r §k§lnether§r?!!"
    plain_options = rubric.LayoutOptions(16).with_shadow(True)
    kinds = [("plain", plain_options), ("decorations", plain_options.with_decorations(True)),
             ("obfuscation", plain_options.with_obfuscation(12345)),
             ("both", plain_options.with_decorations(True).with_obfuscation(12345))]
    rubric.render(fs, rubric.Rubric.parse(styled), 512, 32, kinds[3][1])  # the repertoire is built once
    drawn = [rubric.render(fs, rubric.Rubric.parse(styled), 512, 32, o).data() for _, o in kinds]
    assert len(set(drawn)) == len(kinds), "every option must change the picture"

    times = {name: best(lambda o=o: rubric.render(fs, rubric.Rubric.parse((styled + " ")[:-1]), 512, 32, o), 2000)
             for name, o in kinds}
    # An animation: the next frame's seed on every call (new characters reach
    # the glyph cache until it holds the repertoire's glyphs at this size).
    frames = iter(range(10**9))
    times["new frame each call"] = best(
        lambda: rubric.render(fs, rubric.Rubric.parse((styled + " ")[:-1]), 512, 32,
                              plain_options.with_obfuscation(next(frames))), 2000)
    base = times["plain"]
    print("render 512x32 styled chat line, size 16, shadows: " +
          ", ".join(f"{name} {t * 1e6:.1f} us ({t / base - 1:+.1%})" for name, t in times.items()) +
          "   (target <= +10%)")

    # Per-span fonts and shadow colours against the same spans without them,
    # each Rubric built once: spans in the enchanting and illager fonts, and
    # spans with a shadow colour of their own.
    def chat(fonts=False, shadows=False):
        b = rubric.Rubric().span("<Steve> ").color("gold").then("hey, who is up ").color("white")
        b = b.font("minecraft:alt") if fonts else b
        b = b.shadow_color((40, 0, 80, 160)) if shadows else b
        b = b.then("for the ").color("white").then("nether").color("white").bold()
        b = b.font("minecraft:illageralt") if fonts else b
        b = b.shadow_color((80, 0, 0, 255)) if shadows else b
        return b.then("?!!").color("white").build()

    lines = {"plain": chat(), "fonts": chat(fonts=True), "shadow colours": chat(shadows=True),
             "both": chat(True, True)}
    attributed = {name: float("inf") for name in lines}
    for _ in range(5):  # interleaved rounds, so that a busy moment does not fall on one kind only
        for name, r in lines.items():
            attributed[name] = min(attributed[name],
                                   best(lambda r=r: rubric.render(fs, r, 512, 32, plain_options), 1000, 3))
    base = attributed["plain"]
    print("render 512x32 chat line with span attributes, size 16, shadows: " +
          ", ".join(f"{name} {t * 1e6:.1f} us ({t / base - 1:+.1%})" for name, t in attributed.items()) +
          "   (target <= +10%)")

    # A 1024 x 1024 block of wrapped chat.
    block = rubric.Rubric.parse(("§7[§aServer§7] §fWelcome to the §6block§f party, §bfriends§f! " * 200))
    big = rubric.LayoutOptions(16).with_shadow(True).with_max_width(1024)
    t_block = best(lambda: rubric.render(fs, block, 1024, 1024, big), 5, 5)
    t_alloc = best(lambda: bytes(1024 * 1024 * 4), 20, 5)
    print(f"render 1024x1024 block: {t_block * 1e3:.2f} ms = {1024 * 1024 / t_block / 1e6:.1f} Mpixel/s; "
          f"bytes(1024*1024*4) takes {t_alloc * 1e3:.2f} ms ({t_block / t_alloc:.1f}x)")
    try:
        import numpy
    except ImportError:
        print("install NumPy to compare the 1024x1024 block with filling an array")
    else:
        t_fill = best(lambda: numpy.full((1024, 1024, 4), 255, numpy.uint8), 20, 5)
        print(f"render 1024x1024 block with shadows: rubric {t_block * 1e3:.2f} ms, NumPy fill of that size "
              f"{t_fill * 1e3:.2f} ms, {t_block / t_fill:.1f}x slower   (target <= 4x)")

    # A glyph a million pixels tall seen through a 64 x 64 image: only the part
    # inside the image is drawn, so it costs about what a small glyph does.
    stem = rubric.Rubric.parse("\n§lH")
    huge = rubric.LayoutOptions(1e6).with_line_spacing(-1.5e6).with_shadow(True)
    small = rubric.LayoutOptions(16).with_shadow(True)
    t_huge = best(lambda: rubric.render(fs, stem, 64, 64, huge), 50, 5)
    t_small = best(lambda: rubric.render(fs, stem, 64, 64, small), 500, 5)
    print(f"render 64x64 of an H at size 1e6 (its stem fills the image): {t_huge * 1e6:.1f} us; "
          f"at size 16: {t_small * 1e6:.1f} us ({t_huge / t_small:.1f}x)")

    # Sizing: measuring a Rubric against measuring its plain text, and an
    # image of the text's own size against a render into a guessed canvas
    # (what a caller did before: the widest line x 1.2 + size, then crop).
    styled_line = rubric.Rubric.parse(LINE)
    t_rubric = best(lambda: fs.measure_rubric(styled_line, 16.0), 20000)
    t_str = best(lambda: fs.measure(plain, 16.0), 20000)
    t_layout = best(lambda: rubric.measure_layout(fs, styled_line, options), 5000)
    t_fit = best(lambda: rubric.render_fit(fs, styled_line, options, padding=4, background=(0, 0, 0, 128)), 2000)
    guess_w = int(fs.measure(plain, 16.0) * 1.2 + 16)
    t_guess = best(lambda: rubric.render(fs, styled_line, guess_w, 32, options), 2000)
    t_family_fit = best(lambda: rubric.render_family_fit(fs, "the quick brown fox", 16.0,
                                                         rubric.FontFamily.Enchanting, padding=4), 2000)
    t_family = best(lambda: rubric.render_family(fs, "the quick brown fox", 200, 16, 16.0,
                                                 rubric.FontFamily.Enchanting), 2000)
    print(f"measure_rubric of the chat line: {t_rubric * 1e6:.2f} us, measure of its plain text "
          f"{t_str * 1e6:.2f} us; measure_layout {t_layout * 1e6:.1f} us")
    print(f"render_fit of the chat line (padding 4, background): {t_fit * 1e6:.1f} us, render into a guessed "
          f"{guess_w}x32 canvas {t_guess * 1e6:.1f} us ({t_fit / t_guess:.2f}x)")
    print(f"render_family_fit of a line in the enchanting font: {t_family_fit * 1e6:.1f} us, render_family "
          f"into 200x16 {t_family * 1e6:.1f} us ({t_family_fit / t_family:.2f}x)")

    # Reading those pixels: a copy into bytes, or a view in place.
    block_image = rubric.render(fs, block, 1024, 1024, big)
    t_data = best(block_image.data, 50, 5)
    t_view = best(lambda: memoryview(block_image), 5000, 5)
    print(f"pixels of the 1024x1024 block: data() {t_data * 1e3:.3f} ms (a copy), "
          f"memoryview() {t_view * 1e6:.2f} us (in place)")

    # PNG files of that block and of the chat line, against Pillow's encoder
    # at the same zlib level (both filter each row adaptively).
    try:
        from PIL import Image
    except ImportError:
        return
    for label, image in (("1024x1024 block", block_image),
                         ("512x32 chat line", rubric.render(fs, text, 512, 32, options))):
        pil = Image.frombuffer("RGBA", (image.width, image.height), image, "raw", "RGBA", 0, 1)
        for level in (1, 6, 9):
            number = 3 if image.width > 512 else 200

            def theirs_png():
                out = io.BytesIO()
                pil.save(out, "PNG", compress_level=level)
                return out.getvalue()

            t_ours = best(lambda: image.to_png(compress_level=level), number, 5)
            t_theirs = best(theirs_png, number, 5)
            print(f"to_png {label}, level {level}: rubric {t_ours * 1e3:.2f} ms "
                  f"({len(image.to_png(compress_level=level))} bytes), Pillow save {t_theirs * 1e3:.2f} ms "
                  f"({len(theirs_png())} bytes), ratio {t_theirs / t_ours:.2f}x")


if __name__ == "__main__":
    main()
