"""The rubric command: render Minecraft formatted text to PNG, or convert it.

    rubric render "§6Gold §lbold§r and §9blue" -o chat.png
    rubric render '{"text":"Hi","color":"gold","bold":true}' -o hi.png
    rubric render "§bDiamond Sword\\n§7Sharpness V" --align center --max-width 200 -o tip.png
    rubric render "enchanted words" --family enchanting -o runes.png
    rubric render "§nunder§r, §mstruck§r and §kmagic" --decorations --obfuscation 7 -o fx.png
    rubric render "§7The §kancient§7 words" --frames 20 -o flicker.gif
    rubric render "§bDiamond Sword\\n§7Sharpness V" --tooltip -o item.png
    rubric render "A Server" --server-entry "§aWelcome!" --players 12/100 --ping 80 -o entry.png
    rubric convert "§6Gold §lbold" --to html
    rubric convert "{text:'Hi',color:gold,bold:1b}" --to legacy
    echo '{"text":"Hi","color":"red"}' | rubric convert - --to ansi --colors 256

TEXT is read as a text component when it starts with '{', '[' or '"' (JSON,
or SNBT where it is not JSON) and as legacy-coded text otherwise (--from
chooses); "-" reads standard input. In legacy text given as an argument, the two characters \\n are a line
break. --tooltip and --server-entry draw the game's pictures in game pixels of
--scale image pixels; they take none of the text's layout options (--size,
--shadow, --align, --max-width, --family, --decorations, --obfuscation,
--frames). --frames needs Pillow and caps the memory of its frames (see
--frames). Bad options, malformed input and too little memory are reported on
standard error with exit status 2. An output file is replaced only once it is
complete.
"""

import argparse
import io
import math
import os
import re
import secrets
import stat
import sys

import rubric

CHAT_BACKGROUND = "#00000090"  # the game's chat backdrop: black at about 56 %
PADDING = 4
FRAME_MS = 50  # one game tick per frame of an animation
MAX_FRAMES = 1000
MAX_FRAME_BYTES = 2**30  # the RGBA pixels of all the frames of an animation
SECTION = "\u00a7"
BOM = "\ufeff"


class InputError(Exception):
    """Malformed input or an option the input cannot take: exit status 2. The
    context is lines shown under the message, already printable."""

    def __init__(self, message, context=""):
        super().__init__(message)
        self.context = context


# Characters a terminal acts on or that reorder what it shows: C0 (tab and line
# feed too: a message is ours to break into lines), DEL, C1 (CSI, OSC, ...),
# the Unicode line and paragraph separators and the bidi embeddings, overrides
# and isolates, and lone surrogates (bytes of an argument that are not UTF-8,
# which standard error could not encode).
UNPRINTABLE = re.compile(r"[\x00-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e\u2066-\u2069\ud800-\udfff]")


def printable(text):
    """text with each character a terminal would act on written as Python writes
    it in a string literal (\\x1b, \\t, \\u202e), for echoing input in a message."""
    return UNPRINTABLE.sub(lambda m: repr(m.group())[1:-1], text)


# ---------------------------------------------------------------------------
# Reading the text


def read_text(text, source, char, name="TEXT"):
    """The Rubric of TEXT (or of the argument name) as --from and --char say."""
    utf8(char, "--char")
    argument = text != "-"
    if argument:
        utf8(text, name)
    else:
        data = sys.stdin.buffer.read()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            raise InputError(f"standard input is not UTF-8: {e}") from None
        if text.endswith("\n"):
            text = text[:-1]
            if text.endswith("\r"):
                text = text[:-1]
    # Editors on Windows start a UTF-8 file with a byte order mark: it is no text,
    # and before a component it would make the component read as legacy text.
    text = text.removeprefix(BOM)
    if argument and source in ("legacy", "auto") and not looks_like_component(text):
        text = text.replace("\\n", "\n")
    if source in COMPONENT_READERS:
        return read_component(text, [source])
    if source == "auto" and looks_like_component(text):
        return read_component(text, ["json", "snbt"])
    # parse_legacy reads what parse reads, plus the hex colours servers send.
    return rubric.Rubric.parse_legacy(text, char=char)


# Components are read by the game's rules: codes inside text, translations,
# events, fonts and shadow colours.
COMPONENT_READERS = {"json": rubric.Rubric.parse_component, "snbt": rubric.Rubric.parse_snbt}


def read_component(text, formats):
    """The component in the first of the formats that reads it; when none
    does, the syntax error of the one that read furthest (the first of those)."""
    errors = []
    for name in formats:
        try:
            return COMPONENT_READERS[name](text)
        except rubric.ParseError as e:
            errors.append(e)
        except ValueError as e:  # read, but refused: an expansion past the limit
            raise InputError(str(e)) from None
    error = max(errors, key=lambda e: e.pos)
    raise InputError(str(error), error_context(error))


def looks_like_component(text):
    return text.lstrip()[:1] in ("{", "[", '"')


def error_context(error):
    """The input line of a ParseError, printable, with a caret under the
    character it names (where the text ran out, under its last character)."""
    raw = error.doc.split("\n")[error.lineno - 1]
    column = error.colno - 1
    if error.pos == len(error.doc) and column > 0:
        column -= 1
    # The caret goes past the escapes of the characters before it.
    return f"\n  {printable(raw)}\n  {' ' * len(printable(raw[:column]))}^"


def utf8(value, name):
    """Refuses an argument that is not UTF-8 (its bytes come in as lone surrogates)."""
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise InputError(f"{name} is not valid UTF-8") from None


def single_character(value):
    if len(value) != 1:
        raise argparse.ArgumentTypeError(f"must be a single character, not {value!r}")
    return value


def positive(value):
    try:
        number = float(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {value!r}") from None
    if not (math.isfinite(number) and number > 0):
        raise argparse.ArgumentTypeError(f"must be a positive number, not {value!r}")
    return number


def seed(value):
    try:
        number = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {value!r}") from None
    if not 0 <= number < 2**64:
        raise argparse.ArgumentTypeError(f"must be from 0 to 2**64 - 1, not {value!r}")
    return number


def whole(low, high):
    """An argument type: a whole number from low to high."""
    def parse(value):
        try:
            number = int(value)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {value!r}") from None
        if not low <= number <= high:
            raise argparse.ArgumentTypeError(f"must be from {low} to {high}, not {value!r}")
        return number
    return parse


def player_count(value):
    """ONLINE/MAX: two whole numbers."""
    online, slash, most = value.partition("/")
    try:
        counts = (int(online), int(most)) if slash else None
    except ValueError:
        counts = None
    if counts is None or not all(0 <= n < 2**64 for n in counts):
        raise argparse.ArgumentTypeError(f"not ONLINE/MAX, two whole numbers: {value!r}")
    return counts


def color(value):
    """An RGBA background: #RRGGBB, #RRGGBBAA, a colour name, or none."""
    lowered = value.lower()
    if lowered in ("none", "transparent"):
        return None
    for name, _code, rgb in rubric.named_colors():
        if lowered == name:
            return (*rgb, 255)
    digits = lowered[1:] if lowered.startswith("#") else ""
    if len(digits) in (6, 8) and all(c in "0123456789abcdef" for c in digits):
        channels = [int(digits[i:i + 2], 16) for i in range(0, len(digits), 2)]
        return tuple(channels) if len(channels) == 4 else (*channels, 255)
    raise argparse.ArgumentTypeError(f"not a colour (#RRGGBB, #RRGGBBAA, a name or none): {value!r}")


# ---------------------------------------------------------------------------
# Pictures


def draw(args, fonts, text, obfuscation, background):
    """The picture inside its margin, over the background (None: none), as a RenderResult."""
    try:
        if args.tooltip:
            return rubric.render_tooltip(fonts, text, scale=args.scale, padding=PADDING, background=background)
        if args.server_entry is not None:
            motd = read_text(args.server_entry, args.source, args.char, "MOTD")
            return rubric.render_server_entry(fonts, text, motd, players=args.players, ping_ms=args.ping,
                                              scale=args.scale, padding=PADDING, background=background)
        if args.family:
            family = {"enchanting": rubric.FontFamily.Enchanting, "illager": rubric.FontFamily.Illager}[args.family]
            plain = text.plain_text().replace("\n", " ")
            return rubric.render_family_fit(fonts, plain, args.size, family, padding=PADDING, background=background)
        options = (rubric.LayoutOptions(args.size).with_shadow(args.shadow).with_align(args.align)
                   .with_decorations(args.decorations).with_obfuscation(obfuscation))
        if args.max_width is not None:
            options = options.with_max_width(args.max_width)
        # Exactly the size of the ink, shadows and decorations included.
        return rubric.render_fit(fonts, text, options, padding=PADDING, background=background)
    except ValueError as e:
        raise InputError(str(e)) from None


def pillow_image():
    """Pillow's Image module, which --frames needs."""
    try:
        from PIL import Image
    except ImportError:
        raise InputError("--frames writes its GIF through Pillow, which is not installed "
                         "(pip install pillow)") from None
    return Image


def animate(args, fonts, text, Image):
    """The GIF of the flicker of obfuscated text, one frame per seed from
    --obfuscation (default 0) on, and its width and height."""
    first = args.obfuscation or 0
    drawn, width, height = [], 0, 0
    for i in range(args.frames):
        image = draw(args, fonts, text, (first + i) % 2**64, args.background)
        # Each frame is as large as its own ink: the animation is as large as the largest.
        width, height = max(width, image.width), max(height, image.height)
        # All the frames are held until the GIF is written: an animation that would
        # take too much memory is refused from its first frame on, not once drawn.
        size = args.frames * width * height * 4
        if size > MAX_FRAME_BYTES:
            raise InputError(f"--frames {args.frames}: {args.frames} frames of {width} x {height} pixels would "
                             f"take {math.ceil(size / 2**20)} MiB, more than the {MAX_FRAME_BYTES // 2**20} MiB "
                             "allowed")
        drawn.append(image)
    frames = []
    for i, image in enumerate(drawn):
        drawn[i] = None  # each picture goes once it is copied: never all of them twice
        frame = Image.new("RGBA", (width, height), args.background or (0, 0, 0, 0))
        frame.paste(Image.frombuffer("RGBA", (image.width, image.height), image, "raw", "RGBA", 0, 1))
        frames.append(frame)
    gif = io.BytesIO()
    frames[0].save(gif, format="GIF", save_all=True, append_images=frames[1:], duration=FRAME_MS, loop=0,
                   disposal=2)
    return gif.getvalue(), width, height


def write_file(path, data):
    """Writes data to the file path by way of a new file beside it that then takes
    its place, so that a failure on the way (a full disk, an interrupt) leaves what
    path held as it was. What is no regular file (/dev/null, a pipe) holds nothing
    to keep, and is written to."""
    target = os.path.realpath(path)  # through a symbolic link, the file it names
    try:
        mode = os.stat(target).st_mode
    except FileNotFoundError:
        mode = None
    if mode is not None and not stat.S_ISREG(mode):
        with open(target, "wb") as f:
            f.write(data)
        return
    temp = os.path.join(os.path.dirname(target), f".rubric-{secrets.token_hex(8)}.tmp")
    try:
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)  # the umask applies, as to a new file
    except OSError as e:
        raise OSError(e.errno, e.strerror, path) from None  # named as asked for, not as the new file
    try:
        with open(fd, "wb") as f:
            if mode is not None:
                os.fchmod(fd, stat.S_IMODE(mode))  # the permissions of the file replaced
            f.write(data)
        os.replace(temp, target)
    except BaseException:
        os.unlink(temp)
        raise


def command_render(args):
    fonts = rubric.FontSystem.modern() if args.font_set == "modern" else rubric.FontSystem.legacy()
    text = read_text(args.text, args.source, args.char)
    if args.frames is not None:
        data, width, height = animate(args, fonts, text, pillow_image())
        drawn = f"({width} x {height}, {args.frames} frames)"
    else:
        image = draw(args, fonts, text, args.obfuscation, args.background)
        data, drawn = image.to_png(), f"({image.width} x {image.height})"
    if args.output == "-":
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        return 0
    write_file(args.output, data)
    print(f"wrote {printable(args.output)} {drawn}")
    return 0


def render_conflict(args):
    """What is wrong with a combination of render options, or None; fills in the defaults."""
    picture = "--tooltip" if args.tooltip else "--server-entry" if args.server_entry is not None else None
    text_options = {"--size": args.size is not None, "--shadow/--no-shadow": args.shadow is not None,
                    "--align": args.align is not None, "--max-width": args.max_width is not None,
                    "--family": args.family is not None, "--decorations": args.decorations,
                    "--obfuscation": args.obfuscation is not None, "--frames": args.frames is not None}
    preset_options = {"--scale": ("--tooltip or --server-entry", args.scale is not None),
                      "--players": ("--server-entry", args.players is not None),
                      "--ping": ("--server-entry", args.ping is not None)}
    if picture:
        refused = [name for name, given in text_options.items() if given]
        if refused:
            return f"{picture} draws the game's own layout: it takes no {', '.join(refused)}"
    for name, (needs, given) in preset_options.items():
        if given and not (args.server_entry is not None or (args.tooltip and name == "--scale")):
            return f"{name} applies to {needs} only"
    if args.family:
        refused = [name for name in ("--decorations", "--obfuscation", "--frames") if text_options[name]]
        if refused:
            return f"--family draws the plain text: it takes no {', '.join(refused)}"
    output = args.output or ("rubric.gif" if args.frames is not None else "rubric.png")
    if args.frames is not None and output != "-" and not output.lower().endswith(".gif"):
        return f"--frames writes a GIF: -o needs a .gif file name or -, not {output!r}"
    args.output = output
    args.size = 24.0 if args.size is None else args.size
    args.shadow = True if args.shadow is None else args.shadow
    args.align = args.align or "left"
    args.scale = 2 if args.scale is None else args.scale
    return None


# ---------------------------------------------------------------------------
# Conversions


def command_convert(args):
    text = read_text(args.text, args.source, args.char)
    writers = {
        "html": lambda: text.to_html(classes=args.classes, shadow=args.shadow),
        "ansi": lambda: text.to_ansi(colors=args.colors),
        "markdown": lambda: text.to_markdown(ansi=args.ansi),
        "legacy": lambda: text.to_legacy_lossless(hex=args.hex),
        "json": text.to_json,
        "component": lambda: text.to_component(version=args.version),
        "snbt": lambda: text.to_snbt(version=args.version),
        "plain": text.plain_text,
    }
    try:
        out = writers[args.to]()
    except ValueError as e:  # a game version the format has no form for
        raise InputError(str(e)) from None
    sys.stdout.buffer.write(out.encode("utf-8") + b"\n")
    sys.stdout.buffer.flush()
    return 0


# ---------------------------------------------------------------------------
# The command line


class ArgumentParser(argparse.ArgumentParser):
    """argparse's parser, its errors printable: some echo arguments as they came."""

    def error(self, message):
        super().error(printable(message))


def parser():
    top = ArgumentParser(prog="rubric", description=__doc__.splitlines()[0],
                         formatter_class=argparse.RawDescriptionHelpFormatter,
                         epilog="\n".join(__doc__.splitlines()[1:]))
    commands = top.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name, help):
        sub = commands.add_parser(name, help=help, description=help)
        sub.add_argument("text", metavar="TEXT", help='legacy-coded text or a JSON component; "-" reads standard input')
        sub.add_argument("--from", dest="source", default="auto", choices=["auto", "legacy", "json", "snbt"],
                         help="how TEXT is written (default auto: a component, JSON or else SNBT, when it "
                              "starts with {, [ or \")")
        sub.add_argument("--char", type=single_character, default=SECTION,
                         help="the character that starts a legacy code (default §; another one, such as &, also reads "
                             "the hex forms &x&r&r&g&g&b&b and &#rrggbb)")
        return sub

    render = command("render", "render the text to a PNG, like the game's chat")
    render.add_argument("-o", "--output", help='PNG file to write (a GIF with --frames), "-" for standard output '
                        "(default rubric.png, or rubric.gif)")
    render.add_argument("--size", type=positive, help="font size in pixels (default 24)")
    render.add_argument("--shadow", action=argparse.BooleanOptionalAction,
                        help="drop shadows in the game's shadow colours (default on)")
    render.add_argument("--align", choices=["left", "center", "right"], help="(default left)")
    render.add_argument("--max-width", type=positive, help="break lines wider than this many pixels")
    render.add_argument("--font-set", default="modern", choices=["modern", "legacy"])
    render.add_argument("--family", choices=["enchanting", "illager"], help="draw the plain text in a family font")
    render.add_argument("--decorations", action="store_true",
                        help="draw underlines and strikethroughs (not with --family or the presets)")
    render.add_argument("--obfuscation", type=seed, metavar="SEED",
                        help="draw obfuscated text as the frame SEED of its flicker (default: plainly); "
                             "with --frames, the first frame")
    render.add_argument("--frames", type=whole(1, MAX_FRAMES), metavar="N",
                        help="write an animated GIF (needs Pillow) of N frames of the flicker, "
                             f"one seed each, {FRAME_MS} ms apart; refused when the frames' pixels "
                             f"(N x width x height x 4 bytes) would take more than {MAX_FRAME_BYTES // 2**30} GiB")
    presets = render.add_mutually_exclusive_group()
    presets.add_argument("--tooltip", action="store_true", help="draw the text as an item tooltip")
    presets.add_argument("--server-entry", metavar="MOTD",
                         help="draw a server-list entry named by the text, with this MOTD (read as TEXT is)")
    render.add_argument("--players", type=player_count, metavar="ONLINE/MAX",
                        help="the player count of a server entry")
    render.add_argument("--ping", type=seed, metavar="MS", help="the ping of a server entry, for its signal bars")
    render.add_argument("--scale", type=whole(1, 2**32 - 1), metavar="N",
                        help="image pixels per game pixel of a tooltip or server entry (default 2)")
    render.add_argument("--background", type=color, default=color(CHAT_BACKGROUND),
                        help=f"#RRGGBB, #RRGGBBAA, a colour name or none (default {CHAT_BACKGROUND}, the chat's)")
    render.set_defaults(run=command_render, conflict=render_conflict, parser=render)

    convert = command("convert", "write the text in another format on standard output")
    convert.add_argument("--to", required=True,
                         choices=["html", "ansi", "markdown", "legacy", "json", "component", "snbt", "plain"],
                         help="legacy: codes that read back to the spans (RGB colours and resets kept); json: the "
                              "plain components of colours and styles; component and snbt: every span attribute, "
                              "for the game version --version")
    convert.add_argument("--classes", action="store_true", help="html: mc-... class names instead of inline styles")
    convert.add_argument("--shadow", action="store_true", help="html: text shadows in the game's shadow colours")
    convert.add_argument("--colors", default="truecolor", choices=["truecolor", "256", "16", "none"],
                         help="ansi: the terminal's colours (default truecolor)")
    convert.add_argument("--ansi", action="store_true", help="markdown: a Discord ansi code block")
    convert.add_argument("--hex", default="bungee", choices=["bungee", "hash", "nearest"],
                         help="legacy: RGB colours as §x§r§r§g§g§b§b (default), as §#rrggbb, or as the nearest "
                              "named colour")
    convert.add_argument("--version", default="1.21.5", metavar="GAME_VERSION",
                         help="component and snbt: the game version to write for (default 1.21.5)")
    convert.set_defaults(run=command_convert, conflict=lambda args: None, parser=convert)
    return top


def main(argv=None):
    args = parser().parse_args(argv)
    conflict = args.conflict(args)
    if conflict:
        args.parser.error(conflict)
    try:
        return args.run(args)
    except InputError as e:
        print(f"rubric: {printable(str(e))}{e.context}", file=sys.stderr)
        return 2
    except MemoryError:
        print("rubric: out of memory", file=sys.stderr)
        return 2
    except BrokenPipeError:
        # The reader went away (`rubric convert ... | head`): not an error of ours.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
    except OSError as e:
        print(f"rubric: {printable(str(e))}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
