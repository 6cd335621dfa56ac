"""The rubric command, run as a subprocess: `python -m rubric` and the
console script."""

import io
import math
import os
import pathlib
import resource
import stat
import struct
import subprocess
import sys
import zlib

import pytest

import rubric

S = "\u00a7"
SCRIPT = pathlib.Path(sys.executable).parent / "rubric"


# Runs the command as `python -m rubric` does, with PIL unimportable.
WITHOUT_PILLOW = ("import runpy, sys; sys.modules['PIL'] = None; sys.argv[0] = 'rubric'; "
                  "runpy.run_module('rubric', run_name='__main__', alter_sys=True)")


def run(*args, stdin=b"", module=True, pillow=True, limits=None):
    """The command's result; limits: resource limits ({resource.RLIMIT_...: bytes}) for it."""
    command = [sys.executable, "-m", "rubric"] if module else [str(SCRIPT)]
    if not pillow:
        command = [sys.executable, "-c", WITHOUT_PILLOW]
    env = {**os.environ, "PYTHONIOENCODING": "utf-8"}

    def limit():
        for kind, value in (limits or {}).items():
            resource.setrlimit(kind, (value, value))
    return subprocess.run(command + list(args), input=stdin, capture_output=True, env=env, timeout=60,
                          preexec_fn=limit if limits else None)


# AddressSanitizer reserves terabytes of address space: no limit on it leaves room to start.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def read_png(data):
    """(width, height, RGBA bytes) of an 8-bit RGBA PNG, any row filters."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks = 8, {}
    while pos < len(data):
        (length,), kind = struct.unpack(">I", data[pos:pos + 4]), data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        assert struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0] == zlib.crc32(kind + body)
        chunks[kind] = chunks.get(kind, b"") + body
        pos += 12 + length
    width, height, depth, color_type = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (depth, color_type) == (8, 6)
    raw, stride, rows, prev = zlib.decompress(chunks[b"IDAT"]), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, b"".join(rows)


def pixels_of(width, pixels, x, y):
    return tuple(pixels[(y * width + x) * 4:(y * width + x) * 4 + 4])


def test_render_writes_the_png_it_reports(tmp_path):
    out = tmp_path / "chat.png"
    result = run("render", f"{S}6Gold {S}lbold", "-o", str(out))
    assert result.returncode == 0, result.stderr
    width, height, pixels = read_png(out.read_bytes())
    assert result.stdout.decode() == f"wrote {out} ({width} x {height})\n"
    # The chat backdrop around the text, gold ink on it, gold's shadow.
    assert pixels_of(width, pixels, 0, 0) == (0, 0, 0, 0x90)
    colours = {pixels_of(width, pixels, x, y)[:3] for x in range(width) for y in range(height)}
    assert (255, 170, 0) in colours and (63, 42, 0) in colours


@pytest.mark.parametrize("options,check", [
    (["--background", "none", "--no-shadow"], lambda colours, corner: corner == (0, 0, 0, 0)
     and (63, 42, 0, 255) not in colours),
    (["--background", "#102030"], lambda colours, corner: corner == (16, 32, 48, 255)),
    (["--background", "white", "--size", "8"], lambda colours, corner: corner == (255, 255, 255, 255)),
])
def test_render_options(tmp_path, options, check):
    out = tmp_path / "x.png"
    result = run("render", f"{S}6Gold", "-o", str(out), *options)
    assert result.returncode == 0, result.stderr
    width, height, pixels = read_png(out.read_bytes())
    colours = {pixels_of(width, pixels, x, y) for x in range(width) for y in range(height)}
    assert check(colours, pixels_of(width, pixels, 0, 0))


def test_render_sizes_follow_the_options():
    def size(*options):
        result = run("render", *options, "-o", "-")
        assert result.returncode == 0, result.stderr
        return read_png(result.stdout)[:2]

    one_line = size("A long line of chat text")
    assert size("A long line of chat text", "--max-width", "150")[0] < one_line[0]
    assert size("A long line of chat text", "--max-width", "150")[1] > one_line[1]
    assert size("A long\\nline")[1] > one_line[1]       # \n in a legacy argument breaks the line
    assert size("A long line of chat text", "--size", "48")[0] > one_line[0]
    assert size("runes", "--family", "enchanting")[0] > 0
    assert size('{"text":"json","bold":true}', "--font-set", "legacy", "--align", "center")[0] > 0
    # An underline reaches below the glyphs and their shadows.
    assert size(f"{S}nunder", "--decorations")[1] > size(f"{S}nunder")[1]


def test_obfuscation_frames_follow_the_seed():
    def pixels(*options):
        result = run("render", f"{S}kmagic words", "-o", "-", *options)
        assert result.returncode == 0, result.stderr
        return read_png(result.stdout)

    assert pixels("--obfuscation", "7") == pixels("--obfuscation", "7")
    assert pixels("--obfuscation", "7") != pixels("--obfuscation", "8")
    assert pixels("--obfuscation", "7") != pixels()


MOTD = f"{S}aWelcome!{S}r Survival and creative\\n{S}6open since 2011"


@pytest.mark.parametrize("options,draw", [
    (["--tooltip"], lambda fonts, text: rubric.render_tooltip(fonts, text)),
    (["--tooltip", "--scale", "1"], lambda fonts, text: rubric.render_tooltip(fonts, text, scale=1)),
    (["--server-entry", MOTD], lambda fonts, text: rubric.render_server_entry(
        fonts, text, rubric.Rubric.parse(MOTD.replace("\\n", "\n")))),
    (["--server-entry", MOTD, "--players", "12/100", "--ping", "700", "--scale", "3"],
     lambda fonts, text: rubric.render_server_entry(fonts, text, rubric.Rubric.parse(MOTD.replace("\\n", "\n")),
                                                    players=(12, 100), ping_ms=700, scale=3)),
    # A family draws the plain text on one line.
    (["--family", "enchanting"], lambda fonts, text: rubric.render_family_fit(
        fonts, "Diamond Sword Sharpness V", 24, rubric.FontFamily.Enchanting)),
    (["--family", "illager", "--size", "13.5"], lambda fonts, text: rubric.render_family_fit(
        fonts, "Diamond Sword Sharpness V", 13.5, rubric.FontFamily.Illager)),
])
def test_presets_and_families_are_the_module_functions_inside_the_margin(options, draw):
    text = f"{S}bDiamond Sword\\n{S}7Sharpness V"
    image = draw(rubric.FontSystem.modern(), rubric.Rubric.parse(text.replace("\\n", "\n")))
    result = run("render", text, *options, "--background", "none", "-o", "-")
    assert result.returncode == 0, result.stderr
    width, height, pixels = read_png(result.stdout)
    assert (width, height) == (image.width + 8, image.height + 8)
    stride, inner = width * 4, image.width * 4
    rows = [pixels[y * stride:(y + 1) * stride] for y in range(height)]
    assert b"".join(row[16:16 + inner] for row in rows[4:-4]) == image.data()
    margin = b"".join(rows[:4] + rows[-4:] + [row[:16] + row[16 + inner:] for row in rows])
    assert not any(margin)
    # Over the default backdrop, the margin is the chat's.
    backed = run("render", text, *options, "-o", "-")
    assert pixels_of(width, read_png(backed.stdout)[2], 0, 0) == (0, 0, 0, 0x90)


def test_frames_are_the_obfuscation_seeds_as_a_gif(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    text = f"plain {S}kmagic words"
    out = tmp_path / "flicker.gif"
    result = run("render", text, "--frames", "4", "--obfuscation", "7", "--background", "none", "-o", str(out))
    assert result.returncode == 0, result.stderr
    gif = Image.open(io.BytesIO(out.read_bytes()))
    assert gif.format == "GIF" and gif.n_frames == 4
    assert result.stdout.decode() == f"wrote {out} ({gif.width} x {gif.height}, 4 frames)\n"
    plain_end = 4 + int(rubric.FontSystem.modern().measure_rubric(rubric.Rubric.parse("plain "), 24))
    frames = []
    for i in range(4):
        gif.seek(i)
        frame = gif.convert("RGBA")
        # The frame is that seed's picture (all of whose pixels are opaque or clear), in the corner.
        png = run("render", text, "--obfuscation", str(7 + i), "--background", "none", "-o", "-")
        width, height, pixels = read_png(png.stdout)
        canvas = Image.new("RGBA", gif.size)
        canvas.paste(Image.frombytes("RGBA", (width, height), pixels))
        assert frame.tobytes() == canvas.tobytes(), i
        frames.append(frame)
    for a, b in zip(frames, frames[1:]):
        diff = [x for x in range(gif.width) for y in range(gif.height) if a.getpixel((x, y)) != b.getpixel((x, y))]
        assert diff and min(diff) >= plain_end


@pytest.mark.parametrize("size,frames,message", [
    # 1.4 MB a frame: refused from the first one, before the others fill the memory.
    ("400", 1000, "rubric: --frames 1000: 1000 frames of {width} x {height} pixels would take {mib} MiB, "
                   "more than the 1024 MiB allowed\n"),
    # Under the limit, over the memory the command has.
    ("400", 700, "rubric: out of memory\n"),
])
def test_frames_that_do_not_fit_in_memory_are_refused(size, frames, message):
    pytest.importorskip("PIL")
    if SANITIZED and "out of memory" in message:
        pytest.skip("address space limits do not go with AddressSanitizer")
    first = run("render", f"{S}kmagic", "--size", size, "--obfuscation", "0", "-o", "-")
    width, height = struct.unpack(">II", first.stdout[16:24])  # the PNG's IHDR
    mib = math.ceil(frames * width * height * 4 / 2**20)
    limits = None if SANITIZED else {resource.RLIMIT_AS: 768 * 2**20}
    result = run("render", f"{S}kmagic", "--size", size, "--frames", str(frames), "-o", "-", limits=limits)
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.decode() == message.format(width=width, height=height, mib=mib)


def test_frames_without_pillow_say_so(tmp_path):
    out = tmp_path / "flicker.gif"
    result = run("render", f"{S}kmagic", "--frames", "3", "-o", str(out), pillow=False)
    assert result.returncode == 2
    assert result.stderr == b"rubric: --frames writes its GIF through Pillow, which is not installed (pip install pillow)\n"
    assert not out.exists()
    # Everything else works without it.
    assert run("render", f"{S}kmagic", "-o", str(tmp_path / "x.png"), pillow=False).returncode == 0


@pytest.mark.parametrize("target", ["html", "ansi", "markdown", "legacy", "json", "plain"])
def test_convert_is_the_method(target):
    text = f"{S}6Gold {S}l<bold>{S}r *and* {S}kobf\nline two"
    r = rubric.Rubric.parse(text)
    expected = {"html": r.to_html(), "ansi": r.to_ansi(), "markdown": r.to_markdown(), "legacy": r.to_legacy_lossless(),
                "json": r.to_json(), "plain": r.plain_text()}[target]
    by_argument = run("convert", text, "--to", target)
    by_stdin = run("convert", "-", "--to", target, stdin=(text + "\n").encode())
    for result in (by_argument, by_stdin):
        assert result.returncode == 0, result.stderr
        assert result.stdout.decode("utf-8") == expected + "\n"


def test_convert_options_and_formats():
    json_text = '{"text":"A","color":"#3FA7E9","extra":[{"text":"B","bold":true}]}'
    r = rubric.Rubric.parse_json(json_text)
    cases = [
        (["--to", "html", "--classes", "--shadow"], r.to_html(classes=True, shadow=True)),
        (["--to", "ansi", "--colors", "16"], r.to_ansi(colors="16")),
        (["--to", "markdown", "--ansi"], r.to_markdown(ansi=True)),
        (["--to", "plain", "--from", "json"], "AB"),
        (["--to", "json", "--from", "legacy"], rubric.Rubric.parse(json_text).to_json()),
        # Legacy keeps the RGB colour and the reset that to_legacy loses.
        (["--to", "legacy"], f"{S}x{S}3{S}f{S}a{S}7{S}e{S}9A{S}lB"),
        (["--to", "legacy", "--hex", "hash"], f"{S}#3fa7e9A{S}lB"),
        (["--to", "legacy", "--hex", "nearest"], f"{S}bA{S}lB"),
    ]
    plugin = "&6Gold &lbold&r &x&3&f&a&7&e&9hex &#E93F8Aand&r &&z"
    cases += [
        (["--to", "json", "--char", "&"], rubric.Rubric.parse_legacy(plugin, char="&").to_json()),
        (["--to", "plain", "--char", "&"], "Gold bold hex and &&z"),
        (["--to", "legacy", "--char", "&"], f"{S}6Gold {S}lbold{S}r {S}x{S}3{S}f{S}a{S}7{S}e{S}9hex {S}x{S}e{S}9{S}3{S}f{S}8{S}aand{S}r &&z"),
    ]
    for options, expected in cases:
        result = run("convert", plugin if "--char" in options else json_text, *options)
        assert result.returncode == 0, result.stderr
        assert result.stdout.decode("utf-8") == expected + "\n", options


def test_components_are_read_by_the_game_rules_and_written_with_every_attribute():
    motd = ('{"text":"","extra":[{"text":"\u00a7bHub","font":"minecraft:alt",'
            '"clickEvent":{"action":"open_url","value":"https://example.org"}}," \u00a77online"]}')
    r = rubric.Rubric.parse_component(motd)
    assert [s.text for s in r.spans()] == ["Hub", " ", "online"]  # codes inside text format it
    cases = [
        (["--to", "component"], r.to_component()),
        (["--to", "component", "--version", "1.12"], r.to_component(version="1.12")),
        (["--to", "snbt", "--version", "1.20.3"], r.to_snbt(version="1.20.3")),
        (["--to", "html"], r.to_html()),
    ]
    for options, expected in cases:
        result = run("convert", motd, *options)
        assert (result.returncode, result.stdout.decode("utf-8")) == (0, expected + "\n"), options
    assert 'href="https://example.org"' in cases[-1][1]
    bad = run("convert", motd, "--to", "snbt", "--version", "1.19")
    assert (bad.returncode, bad.stdout) == (2, b"")
    assert bad.stderr.decode() == "rubric: version must be a game version from 1.20.3 to 1.21.11, not '1.19'\n"


SNBT = "{text:'Gold ',color:gold,extra:[{text:\"bold\",bold:1b},' and',{text:red,color:red,italic:true}]}"


@pytest.mark.parametrize("args,stdin", [
    ([SNBT, "--from", "snbt"], b""),
    ([SNBT], b""),                                           # auto: not JSON, so SNBT
    (["-"], SNBT.replace(",", ",\n  ").encode() + b"\n"),  # over several lines from standard input
    (["[Gold,{text:' bold',color:gold,bold:1b}]"], b""),
    (["'single quoted'", "--from", "snbt"], b""),
])
def test_snbt_input_is_read_as_parse_snbt_reads_it(args, stdin):
    text = args[0] if args[0] != "-" else stdin.decode()[:-1]
    result = run("convert", *args, "--to", "json", stdin=stdin)
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode() == rubric.Rubric.parse_snbt(text).to_json() + "\n"


def test_snbt_renders_what_the_same_json_renders():
    snbt = run("render", "{text:'Hi ',color:gold,extra:[{text:there,bold:1b}]}", "-o", "-")
    json = run("render", '{"text":"Hi ","color":"gold","extra":[{"text":"there","bold":true}]}', "-o", "-")
    assert snbt.returncode == json.returncode == 0
    assert read_png(snbt.stdout) == read_png(json.stdout)


def test_auto_reads_other_text_as_legacy():
    # A single quote starts an SNBT string, but auto leaves such text to the legacy reader.
    for text, plain in [("'Tis \u00a76gold", "'Tis gold"), ("Gold", "Gold"), ("a:b, c", "a:b, c")]:
        result = run("convert", text, "--to", "plain")
        assert (result.returncode, result.stdout.decode()) == (0, plain + "\n")


def test_console_script():
    assert SCRIPT.is_file()
    result = run("convert", f"{S}aHi", "--to", "plain", module=False)
    assert (result.returncode, result.stdout) == (0, b"Hi\n")
    assert run("--help", module=False).returncode == 0


@pytest.mark.parametrize("args,stdin,message", [
    (["convert", '{"text":"A"} x', "--to", "plain"], b"",
     'rubric: invalid JSON: trailing characters at line 1 column 14\n  {"text":"A"} x\n               ^\n'),
    (["convert", "-", "--to", "plain"], b'{\n  "text": "\xc3\xa9\xc3\xa9" x}',
     'rubric: invalid JSON: expected `,` or `}` at line 2 column 18\n    "text": "\u00e9\u00e9" x}\n'
     '                 ^\n'),
    (["convert", "{text:'x", "--from", "snbt", "--to", "plain"], b"",
     "rubric: invalid SNBT: EOF while parsing a string at line 1 column 8\n  {text:'x\n         ^\n"),
    (["convert", "{text:'A'}", "--from", "json", "--to", "plain"], b"",
     "rubric: invalid JSON: key must be a string at line 1 column 2\n  {text:'A'}\n   ^\n"),
    # Read as neither, the error is the one of the reader that read further.
    (["convert", "{text:'A',bold:1b}  x", "--to", "plain"], b"",
     "rubric: invalid SNBT: trailing characters at line 1 column 21\n  {text:'A',bold:1b}  x\n                      ^\n"),
    (["convert", "-", "--to", "plain"], b'{\n  text: "A",\n  color: red x\n}\n',
     "rubric: invalid SNBT: expected `,` or `}` at line 3 column 14\n    color: red x\n               ^\n"),
    (["convert", "-", "--to", "plain"], b"\xff\xfe", None),
    # Bytes of an argument that are not UTF-8.
    (["convert", "x", "--char", "\udcff", "--to", "plain"], b"", "rubric: --char is not valid UTF-8\n"),
    (["render", "x", "--server-entry", "\udcff", "-o", "-"], b"", "rubric: MOTD is not valid UTF-8\n"),
    (["render", "x", "--tooltip", "--scale", "100000", "-o", "-"], b"",
     "rubric: render_tooltip: the image would exceed 2**28 pixels\n"),
    (["render", "x", "--size", "40000", "-o", "-"], b"", "rubric: render_fit: the image would exceed 2**28 pixels\n"),
    (["render", "x", "--family", "illager", "--size", "40000", "-o", "-"], b"",
     "rubric: render_family_fit: the image would exceed 2**28 pixels\n"),
])
def test_malformed_input_exits_2_with_a_message(args, stdin, message):
    result = run(*args, stdin=stdin)
    assert result.returncode == 2
    assert result.stdout == b""
    err = result.stderr.decode("utf-8")
    if message is not None:
        assert err == message
    else:
        assert err.startswith("rubric: ") and err.count("\n") == 1


@pytest.mark.parametrize("args", [
    [],
    ["render"],
    ["convert", "x"],
    ["convert", "x", "--to", "pdf"],
    ["convert", "x", "--to", "ansi", "--colors", "8"],
    ["convert", "x", "--to", "legacy", "--hex", "rgb"],
    ["convert", "x", "--to", "plain", "--char", "ab"],
    ["convert", "x", "--to", "plain", "--from", "xml"],
    ["render", "x", "--size", "-1"],
    ["render", "x", "--size", "nan"],
    ["render", "x", "--max-width", "0"],
    ["render", "x", "--background", "#12345"],
    ["render", "x", "--align", "justify"],
    ["render", "x", "--obfuscation", "-1"],
    ["render", "x", "--obfuscation", str(2**64)],
    ["frobnicate"],
])
def test_bad_options_exit_2_with_usage(args):
    result = run(*args)
    assert result.returncode == 2
    assert result.stdout == b""
    assert b"usage: rubric" in result.stderr and b"error: " in result.stderr


@pytest.mark.parametrize("args,message", [
    (["--tooltip", "--decorations"], "--tooltip draws the game's own layout: it takes no --decorations"),
    (["--server-entry", "m", "--size", "9", "--no-shadow", "--obfuscation", "3", "--frames", "2"],
     "--server-entry draws the game's own layout: it takes no --size, --shadow/--no-shadow, --obfuscation, --frames"),
    (["--tooltip", "--align", "center", "--max-width", "9", "--family", "illager"],
     "--tooltip draws the game's own layout: it takes no --align, --max-width, --family"),
    (["--tooltip", "--players", "1/2"], "--players applies to --server-entry only"),
    (["--ping", "80"], "--ping applies to --server-entry only"),
    (["--scale", "3"], "--scale applies to --tooltip or --server-entry only"),
    (["--family", "illager", "--decorations", "--frames", "2"],
     "--family draws the plain text: it takes no --decorations, --frames"),
    (["--frames", "2", "-o", "x.png"], "--frames writes a GIF: -o needs a .gif file name or -, not 'x.png'"),
    (["--frames", "2", "-o", "-", "--size", "0"], "argument --size: must be a positive number, not '0'"),
    (["--tooltip", "--server-entry", "m"], "argument --server-entry: not allowed with argument --tooltip"),
    (["--server-entry", "m", "--players", "12"], "argument --players: not ONLINE/MAX, two whole numbers: '12'"),
    (["--server-entry", "m", "--players", "1/-2"], "argument --players: not ONLINE/MAX, two whole numbers: '1/-2'"),
    (["--server-entry", "m", "--ping", "-1"], "argument --ping: must be from 0 to 2**64 - 1, not '-1'"),
    (["--frames", "0"], "argument --frames: must be from 1 to 1000, not '0'"),
    (["--tooltip", "--scale", "0"], "argument --scale: must be from 1 to 4294967295, not '0'"),
])
def test_render_options_that_do_not_go_together(args, message):
    result = run("render", "x", *args)
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr.startswith(b"usage: rubric render")
    assert result.stderr.decode("utf-8").endswith(f"rubric render: error: {message}\n")


# A terminal acts on these: OSC 52 sets the clipboard, BEL ends it; C1's CSI
# starts a command; the others move or reorder what follows.
CONTROLS = "\x1b\x07\t\x7f\x9b\u2028\u202e\u2066"
ECHOED = "\x1b]52;c;aGk=\x07\t\x7f\x9b\u2028\u202e\u2066"
SHOWN = "\\x1b]52;c;aGk=\\x07\\t\\x7f\\x9b\\u2028\\u202e\\u2066"


@pytest.mark.parametrize("args,stream,shown", [
    # The line of a syntax error, with the caret under the column past the escapes.
    (["convert", f"{{text:'{ECHOED}'}} x", "--to", "plain"], "stderr",
     f"at line 1 column 36\n  {{text:'{SHOWN}'}} x\n  {' ' * (len(SHOWN) + 10)}^\n"),
    (["convert", "x", "--to", "snbt", "--version", ECHOED], "stderr", f", not '{SHOWN}'\n"),  # the module's message
    (["convert", "x", "--to", "plain", ECHOED], "stderr", f"error: unrecognized arguments: {SHOWN}\n"),  # argparse's
    (["render", "x", "-o", "{tmp}/" + ECHOED + ".png"], "stdout", f"/{SHOWN}.png ("),
])
def test_messages_escape_what_a_terminal_acts_on(tmp_path, args, stream, shown):
    result = run(*(arg.replace("{tmp}", str(tmp_path)) for arg in args))
    message = getattr(result, stream).decode()
    assert shown in message
    assert not any(c in message for c in CONTROLS)


BOM = "\ufeff"


@pytest.mark.parametrize("args,stdin", [
    (["-"], f'{BOM}{{"text":"Hi","color":"red"}}\n'),
    (["-"], f"{BOM}{{text:Hi,color:red}}"),
    ([f'{BOM}{{"text":"Hi","color":"red"}}'], ""),
    (["-", "--from", "legacy"], f"{BOM}{S}cHi"),
])
def test_a_byte_order_mark_before_the_text_is_dropped(args, stdin):
    result = run("convert", *args, "--to", "json", stdin=stdin.encode())
    assert (result.returncode, result.stdout) == (0, b'{"text":"Hi","color":"red"}\n'), result.stderr


@pytest.mark.parametrize("args,limits,status", [
    # The frames fail to draw after the file is named.
    ([f"{S}kx", "--frames", "2", "--size", "40000"], None, 2),
    # Writing fails: no more than 100 bytes a file (CPython ignores SIGXFSZ, so write fails).
    (["x"], {resource.RLIMIT_FSIZE: 100}, 1),
    ([f"{S}kx", "--frames", "2"], {resource.RLIMIT_FSIZE: 100}, 1),
])
def test_a_failed_render_leaves_the_output_file_as_it_was(tmp_path, args, limits, status):
    out = tmp_path / ("keep.gif" if "--frames" in args else "keep.png")
    out.write_bytes(b"the last picture")
    result = run("render", *args, "-o", str(out), limits=limits)
    assert (result.returncode, result.stdout) == (status, b"")
    assert result.stderr.startswith(b"rubric: ") and result.stderr.count(b"\n") == 1
    assert out.read_bytes() == b"the last picture"
    assert os.listdir(tmp_path) == [out.name]  # and nothing left beside it


def test_output_replaces_the_file_with_its_permissions_through_a_link(tmp_path):
    out, link = tmp_path / "chat.png", tmp_path / "link.png"
    out.write_bytes(b"the last picture")
    out.chmod(0o604)
    link.symlink_to(out.name)
    result = run("render", "x", "-o", str(link))
    assert result.returncode == 0, result.stderr
    assert out.read_bytes() == run("render", "x", "-o", "-").stdout
    assert stat.S_IMODE(out.stat().st_mode) == 0o604 and link.is_symlink()
    assert sorted(os.listdir(tmp_path)) == ["chat.png", "link.png"]


def test_output_that_is_no_file_is_written_in_place(tmp_path):
    pipe = tmp_path / "pipe.png"
    os.mkfifo(pipe)
    reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)  # the PNG fits in the pipe's buffer
    try:
        result = run("render", "x", "-o", str(pipe))
        data = os.read(reader, 1 << 16)
    finally:
        os.close(reader)
    assert result.returncode == 0, result.stderr
    assert data == run("render", "x", "-o", "-").stdout and stat.S_ISFIFO(pipe.stat().st_mode)


def test_unwritable_output_is_an_error(tmp_path):
    result = run("render", "x", "-o", str(tmp_path / "missing" / "x.png"))
    assert result.returncode == 1
    assert result.stderr.startswith(b"rubric: ") and b"No such file" in result.stderr


def test_legacy_text_takes_the_hex_colours_servers_send():
    hex_form = run("convert", "\u00a7x\u00a7f\u00a7f\u00a75\u00a75\u00a70\u00a70Orange", "--to", "json")
    hash_form = run("convert", "\u00a7#ff5500Orange", "--to", "json")
    assert hex_form.returncode == hash_form.returncode == 0
    assert hex_form.stdout == hash_form.stdout
    assert b'"color":"#ff5500"' in hex_form.stdout
