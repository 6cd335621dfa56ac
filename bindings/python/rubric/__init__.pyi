"""Minecraft formatted text: legacy codes, JSON text components, measuring and rendering."""

import os
from collections.abc import Iterator, Mapping
from typing import ClassVar, Literal, SupportsIndex, final, overload

__all__ = [
    "Rubric",
    "SpanBuilder",
    "Span",
    "Color",
    "Style",
    "strip_codes",
    "count_visible_chars",
    "named_colors",
    "FontFamily",
    "FontSystem",
    "LayoutOptions",
    "RenderResult",
    "render",
    "render_family",
    "measure_layout",
    "render_fit",
    "render_tooltip",
    "render_server_entry",
    "ClickEvent",
    "HoverEvent",
    "render_family_fit",
    "ParseError",
    "GameFonts",
    "load_lang",
]

__version__: str

@final
class Rubric:
    """An ordered list of spans: runs of text with a colour and style flags.

    A sequence of its spans: iteration, indexing and slicing go span by span,
    and `+` concatenates. `len()` is the exception: it counts the code points
    of the plain text, not the spans (`len(r.spans())` counts those).
    """

    def __new__(cls) -> Rubric: ...
    @staticmethod
    def parse(text: str) -> Rubric: ...
    @staticmethod
    def parse_json(json: str) -> Rubric: ...
    def plain_text(self) -> str: ...
    def to_legacy(self) -> str: ...
    def to_json(self) -> str: ...
    def spans(self) -> list[Span]: ...
    def is_empty(self) -> bool: ...
    def concat(self, other: Rubric) -> Rubric: ...
    def span(self, text: str) -> SpanBuilder: ...
    @staticmethod
    def parse_legacy(text: str, *, char: str = "\xa7", hex: bool = True, bedrock: bool = False) -> Rubric: ...
    def to_legacy_lossless(self, *, char: str = "\xa7", hex: Literal["bungee", "hash", "nearest"] = "bungee") -> str: ...
    def to_html(self, *, classes: bool = False, shadow: bool = False) -> str: ...
    def to_ansi(self, *, colors: Literal["truecolor", "256", "16", "none"] = "truecolor") -> str: ...
    def to_markdown(self, *, ansi: bool = False) -> str: ...
    @staticmethod
    def parse_markdown(
        text: str,
        *,
        spoilers: Literal["obfuscate", "hover", "text"] = "obfuscate",
        mentions: Mapping[str, str] | None = None,
    ) -> Rubric:
        """Reads a Discord message written in markdown, as Discord shows it.

        `**bold**`, `*italic*` and `_italic_`, `__underline__`, `~~strikethrough~~` in any nesting,
        found by Discord's own rules (a marker without its closer is text); `||spoiler||` obfuscated
        with a show_text hover holding its text (`spoilers="obfuscate"`), gray with that hover
        (`"hover"`) or plain (`"text"`); inline code and code blocks as their text; backslash
        escapes; `[text](url)`, `<url>` and bare http(s) URLs underlined with an open_url click;
        `#` to `###` headings bold, `-#` subtext gray, `>` and `>>>` quotes as their text;
        `<:name:id>` as `:name:`; `<t:seconds>` as `YYYY-MM-DD HH:MM:SS UTC`; `<@id>`, `<@!id>`,
        `<@&id>` as `@name` and `<#id>` as `#name` from `mentions` (id to name), else `@unknown`,
        `#unknown`. Takes time linear in the text's length.
        """
    @staticmethod
    def parse_component(text: str, *, lang: Mapping[str, str] | None = None) -> Rubric: ...
    def to_component(self, *, version: str = "1.21.5") -> str: ...
    @staticmethod
    def parse_snbt(text: str, *, lang: Mapping[str, str] | None = None) -> Rubric: ...
    def to_snbt(self, *, version: str = "1.21.5") -> str: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, key: SupportsIndex, /) -> Span: ...
    @overload
    def __getitem__(self, key: slice, /) -> Rubric: ...
    def __iter__(self) -> Iterator[Span]: ...
    def __add__(self, value: Rubric, /) -> Rubric: ...
    def __radd__(self, value: Rubric, /) -> Rubric: ...

@final
class SpanBuilder:
    """A chain that composes a Rubric span by span; each step empties its receiver."""

    def color(self, color: str) -> SpanBuilder: ...
    def bold(self) -> SpanBuilder: ...
    def italic(self) -> SpanBuilder: ...
    def underlined(self) -> SpanBuilder: ...
    def strikethrough(self) -> SpanBuilder: ...
    def obfuscated(self) -> SpanBuilder: ...
    def then(self, text: str) -> SpanBuilder: ...
    def build(self) -> Rubric: ...
    def font(self, name: str) -> SpanBuilder: ...
    def insertion(self, text: str) -> SpanBuilder: ...
    def click(self, event: ClickEvent) -> SpanBuilder: ...
    def hover(self, event: HoverEvent) -> SpanBuilder: ...
    def shadow_color(self, color: tuple[int, int, int, int]) -> SpanBuilder: ...

@final
class Span:
    @property
    def text(self) -> str: ...
    @property
    def color(self) -> Color | None: ...
    @property
    def style(self) -> Style: ...
    @property
    def font(self) -> str | None: ...
    @property
    def insertion(self) -> str | None: ...
    @property
    def click(self) -> ClickEvent | None: ...
    @property
    def hover(self) -> HoverEvent | None: ...
    @property
    def shadow_color(self) -> tuple[int, int, int, int] | None: ...

@final
class Color:
    """A named colour of the formatting codes, or an RGB colour."""

    @property
    def r(self) -> int: ...
    @property
    def g(self) -> int: ...
    @property
    def b(self) -> int: ...
    @property
    def rgb(self) -> tuple[int, int, int]: ...
    @property
    def name(self) -> str | None: ...
    @property
    def code(self) -> str | None: ...
    @property
    def is_named(self) -> bool: ...
    def to_hex(self) -> str: ...
    @staticmethod
    def parse(text: str) -> Color | None: ...
    @staticmethod
    def from_rgb(r: int, g: int, b: int) -> Color: ...

@final
class Style:
    @property
    def bold(self) -> bool: ...
    @property
    def italic(self) -> bool: ...
    @property
    def underlined(self) -> bool: ...
    @property
    def strikethrough(self) -> bool: ...
    @property
    def obfuscated(self) -> bool: ...

def strip_codes(text: str) -> str: ...
def count_visible_chars(text: str) -> int: ...
def named_colors() -> list[tuple[str, str, tuple[int, int, int]]]: ...

@final
class FontFamily:
    """A typeface family: the set's regular font, or a shared family font."""

    Minecraft: ClassVar[FontFamily]
    Enchanting: ClassVar[FontFamily]
    Illager: ClassVar[FontFamily]
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __int__(self) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...

@final
class FontSystem:
    """A set of four lazily loaded standard fonts: legacy or modern."""

    @staticmethod
    def modern() -> FontSystem: ...
    @staticmethod
    def legacy() -> FontSystem: ...
    def measure(self, text: str, size: float) -> float: ...
    def measure_family(self, text: str, size: float, family: FontFamily) -> float: ...
    def ascent_ratio(self) -> float: ...
    def measure_rubric(self, text: Rubric, size: float) -> float: ...

@final
class LayoutOptions:
    """Font size, alignment, maximum line width, line spacing and shadows of a render."""

    def __new__(cls, size: float) -> LayoutOptions: ...
    def with_max_width(self, width: float) -> LayoutOptions: ...
    def with_shadow(self, shadow: bool) -> LayoutOptions: ...
    def with_align(self, align: str) -> LayoutOptions: ...
    def with_line_spacing(self, spacing: float) -> LayoutOptions: ...
    def with_decorations(self, on: bool) -> LayoutOptions: ...
    def with_obfuscation(self, seed: int | None) -> LayoutOptions: ...

@final
class RenderResult:
    """An RGBA image: width × height × 4 bytes, rows top to bottom, straight alpha."""

    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    def data(self) -> bytes: ...
    def to_bytes(self) -> bytes: ...
    def to_png(self, *, compress_level: int = 6) -> bytes: ...
    def __buffer__(self, flags: int, /) -> memoryview: ...
    def __release_buffer__(self, buffer: memoryview, /) -> None: ...

def render(font_system: FontSystem, text: Rubric, width: int, height: int, options: LayoutOptions) -> RenderResult: ...
def render_family(
    font_system: FontSystem, text: str, width: int, height: int, size: float, family: FontFamily
) -> RenderResult: ...
def measure_layout(font_system: FontSystem, text: Rubric, options: LayoutOptions) -> tuple[int, int]: ...
def render_fit(
    font_system: FontSystem,
    text: Rubric,
    options: LayoutOptions,
    *,
    padding: int = 0,
    background: tuple[int, int, int, int] | None = None,
) -> RenderResult: ...
def render_tooltip(
    font_system: FontSystem,
    text: Rubric,
    *,
    scale: int = 2,
    padding: int = 0,
    background: tuple[int, int, int, int] | None = None,
) -> RenderResult: ...
def render_server_entry(
    font_system: FontSystem,
    name: Rubric | str,
    motd: Rubric,
    *,
    icon: RenderResult | bytes | None = None,
    players: tuple[int, int] | None = None,
    ping_ms: int | None = None,
    scale: int = 2,
    padding: int = 0,
    background: tuple[int, int, int, int] | None = None,
) -> RenderResult: ...
def render_family_fit(
    font_system: FontSystem,
    text: str,
    size: float,
    family: FontFamily,
    *,
    padding: int = 0,
    background: tuple[int, int, int, int] | None = None,
) -> RenderResult: ...

@final
class ClickEvent:
    """What clicking a span does: an action such as "open_url" and its value."""

    def __new__(cls, action: str, value: str) -> ClickEvent: ...
    @property
    def action(self) -> str: ...
    @property
    def value(self) -> str: ...

@final
class HoverEvent:
    """What hovering over a span shows: for "show_text" a Rubric (a str given
    becomes one unformatted span), for other actions the contents as JSON text."""

    def __new__(cls, action: str, value: Rubric | str) -> HoverEvent: ...
    @property
    def action(self) -> str: ...
    @property
    def value(self) -> Rubric | str: ...

class ParseError(ValueError):
    """A syntax error in a component's text (JSON or SNBT), raised by Rubric.parse_json,
    parse_component and parse_snbt. Its text is the reader's message ("invalid JSON:
    expected value at line 1 column 1", the column in UTF-8 bytes); its attributes are
    json.JSONDecodeError's, positions in characters."""

    msg: str
    """The description alone, such as "expected value"."""
    doc: str
    """The text read."""
    pos: int
    """The index in doc of the character the error names, or len(doc) where the text ran out."""
    lineno: int
    """The line of pos, from 1."""
    colno: int
    """The column of pos in characters, from 1."""

@final
class GameFonts:
    """The fonts as a game client holds them, measured in game pixels.

    Each font id (`minecraft:default`, `minecraft:alt`, `minecraft:illageralt`,
    `minecraft:uniform`) is a stack of glyph providers tried in order for each
    character: the space provider (space 4, U+200C 0), rubric's pixel art as
    bitmap glyphs (advance = ink extent + 1), Unifont at half scale (advance =
    ink columns / 2 + 1). Other ids have no providers: every character is the
    missing glyph (6). A `str` is read with its `§` codes; a `Rubric`'s spans
    pick their font with `font` and add the bold offset (1, or 0.5 for
    Unifont's glyphs) when bold. Immutable and safe to share between threads.
    """

    @staticmethod
    def modern() -> GameFonts:
        """The current game's fonts: the art of all 2,414 characters it draws from its own bitmaps."""
    @staticmethod
    def legacy() -> GameFonts:
        """The older game's fonts: the ASCII and Latin-1 art, Unifont for the rest of Unicode 5.2."""
    def width(self, text: Rubric | str) -> int:
        """The width in game pixels: the advances' sum, rounded up as the game rounds it."""
    def wrap(self, text: Rubric | str, width: int) -> list[Rubric]:
        """The lines the game's splitter makes at `width` pixels.

        A line feed ends a line; a line breaks after its last space that fits (the space
        goes), else before the character that does not fit. Formatting continues.
        """
    def pad(self, text: Rubric | str, width: int, *, align: Literal["left", "center", "right"] = "center") -> Rubric:
        """`text` with spaces (4) and bold spaces (5) around it to stand in a field `width` pixels wide.

        "right" pads before, "left" after, "center" both sides (half the free room before,
        rounded down, as the game centres). The spaces fill as much as they can without
        exceeding the field: any room from 12 pixels exactly. A width above 65,536 (wider
        than any field the game draws) is a ValueError.
        """

def load_lang(
    *sources: str | bytes | os.PathLike[str] | os.PathLike[bytes], language: str = "en_us"
) -> dict[str, str]:
    """The translations of a language, as the game loads them, from each source
    (the first to give a key wins): a game jar (the server jar's nested jar
    included), a resource pack (zip or folder), the launcher's assets folder
    (through its indexes) or one of its index files, each a path; or the bytes
    of a zip. Raises ValueError for a malformed or refused file, naming it, or
    when no source holds the language; OSError as open() does."""
