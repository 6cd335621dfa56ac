"""The rubric command, run as a subprocess: `python -m rubric` and the
console script."""

import os
import pathlib
import struct
import subprocess
import sys
import zlib

import pytest

import rubric

S = "\u00a7"
SCRIPT = pathlib.Path(sys.executable).parent / "rubric"


def run(*args, stdin=b"", module=True):
    command = [sys.executable, "-m", "rubric"] if module else [str(SCRIPT)]
    env = {**os.environ, "PYTHONIOENCODING": "utf-8"}
    return subprocess.run(command + list(args), input=stdin, capture_output=True, env=env, timeout=60)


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


@pytest.mark.parametrize("target", ["html", "ansi", "markdown", "legacy", "json", "plain"])
def test_convert_is_the_method(target):
    text = f"{S}6Gold {S}l<bold>{S}r *and* {S}kobf\nline two"
    r = rubric.Rubric.parse(text)
    expected = {"html": r.to_html(), "ansi": r.to_ansi(), "markdown": r.to_markdown(), "legacy": r.to_legacy(),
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
    ]
    plugin = "&6Gold &lbold&r &x&3&f&a&7&e&9hex &#E93F8Aand&r &&z"
    cases += [
        (["--to", "json", "--char", "&"], rubric.Rubric.parse_legacy(plugin, char="&").to_json()),
        (["--to", "plain", "--char", "&"], "Gold bold hex and &&z"),
    ]
    for options, expected in cases:
        result = run("convert", plugin if "--char" in options else json_text, *options)
        assert result.returncode == 0, result.stderr
        assert result.stdout.decode("utf-8") == expected + "\n", options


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
    (["convert", "x", "--from", "snbt", "--to", "plain"], b"", "rubric: SNBT input is not supported yet\n"),
    (["convert", "-", "--to", "plain"], b"\xff\xfe", None),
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


def test_unwritable_output_is_an_error(tmp_path):
    result = run("render", "x", "-o", str(tmp_path / "missing" / "x.png"))
    assert result.returncode == 1
    assert result.stderr.startswith(b"rubric: ") and b"No such file" in result.stderr
