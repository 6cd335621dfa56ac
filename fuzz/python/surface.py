"""atheris target: every entry point of the module with random arguments.

    python fuzz/python/surface.py [libFuzzer options] [corpus dirs]

Each input picks an entry point (function, static or instance method,
getter, constructor), a receiver (possibly of the wrong class, possibly an
emptied builder), a number of arguments (too few, right, too many), values of
random types (strings with lone surrogates, huge and negative integers, NaN,
objects whose __index__ or __float__ raise, instances of every class) and
passes some of them by keyword (right names, unknown names, repeated names).

A call may only end in a result or in one of the stated errors: TypeError,
OverflowError, UnicodeEncodeError, RuntimeError, ValueError "invalid JSON: ..."
from parse_json, ValueError for a channel outside 0-255 from Color.from_rgb,
IndexError from Rubric indexing, OSError and ValueError from load_lang on a
path or bytes that hold no language file, the error raised by an argument's own
__index__/__float__, and MemoryError for an image too large to allocate or to
exist. A call
whose arguments are all well typed must succeed, and its result must keep the
module's invariants (surface_model.check_*).
"""

import math
import operator
import os
import sys

import atheris

# The model of the module's surface is shared with the tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))

with atheris.instrument_imports():
    import surface_model as model

import rubric

ENTRIES = model.entries()
CLASSES = model.classes()


class Boom(Exception):
    """Raised by an argument's own conversion method."""


class RaisingIndex:
    def __index__(self):
        raise Boom("index")


class RaisingFloat:
    def __float__(self):
        raise Boom("float")


class GoodIndex:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class StrSub(str):
    pass


SPECIAL_INTS = [0, 1, 2, 7, 48, -1, 2**31 - 1, 2**32 - 1, 2**32, 2**63 - 1, 2**63, 2**64, -(2**63) - 1, 2**100]
SPECIAL_FLOATS = [0.0, -0.0, 1.0, 16.0, 1e-45, 1e30, 3.5e38, -5.0, math.nan, math.inf, -math.inf]
PIECES = ["\u00a7", "\u00a7c", "\u00a7l", "\u00a7r", "\u00a7\u00a7", "a", " ", "\n", "\t", "\ud800", "\udfff",
          "\u212a", "\U0001f600", "\u00e9", '{"text":"', '"}', "[", "]", "{", "}", ",", ":", "\\u00a7", "gold",
          "#ffaa00", "center", "right", "\0"]


def random_text(fdp):
    if fdp.ConsumeBool():
        return fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 40))
    return "".join(PIECES[fdp.ConsumeIntInRange(0, len(PIECES) - 1)] for _ in range(fdp.ConsumeIntInRange(0, 12)))


def clean(text):
    return text.encode("utf-8", "replace").decode("utf-8")


def random_value(fdp, depth=0):
    kind = fdp.ConsumeIntInRange(0, 15)
    if kind == 0:
        return random_text(fdp)
    if kind == 1:
        return SPECIAL_INTS[fdp.ConsumeIntInRange(0, len(SPECIAL_INTS) - 1)]
    if kind == 2:
        return fdp.ConsumeIntInRange(-5, 64)
    if kind == 3:
        return SPECIAL_FLOATS[fdp.ConsumeIntInRange(0, len(SPECIAL_FLOATS) - 1)]
    if kind == 4:
        return fdp.ConsumeBool()
    if kind == 5:
        return None
    if kind == 6:
        return fdp.ConsumeBytes(fdp.ConsumeIntInRange(0, 8))
    if kind == 7:
        return [random_value(fdp, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, 2))] if depth < 2 else []
    if kind == 8:
        return model.instance_of(CLASSES[fdp.ConsumeIntInRange(0, len(CLASSES) - 1)], random_text(fdp))
    if kind == 9:
        return RaisingIndex()
    if kind == 10:
        return RaisingFloat()
    if kind == 11:
        return GoodIndex(fdp.ConsumeIntInRange(0, 40))
    if kind == 12:
        return StrSub(random_text(fdp))
    if kind == 13:
        return object()
    if kind == 14:
        return rubric.Rubric.parse(clean(random_text(fdp)))
    return fdp.ConsumeFloat()


def good_value(fdp, entry, name):
    """A well-typed value for the parameter, varied a little."""
    if (entry.name, name) in model.GOOD_FOR:
        good = model.good(entry.name, name)
        if name == "text" and fdp.ConsumeBool():
            return rubric.Rubric.parse(clean(random_text(fdp))) if isinstance(good, rubric.Rubric) else random_text(fdp)
        return good
    if name in ("text", "json", "color", "align") and fdp.ConsumeBool():
        return random_text(fdp)
    if name in ("width", "height") and fdp.ConsumeBool():
        return fdp.ConsumeIntInRange(0, 24)
    if name in ("r", "g", "b") and fdp.ConsumeBool():
        return fdp.ConsumeIntInRange(-2, 257)
    if name in ("size", "spacing") and fdp.ConsumeBool():
        return SPECIAL_FLOATS[fdp.ConsumeIntInRange(0, len(SPECIAL_FLOATS) - 1)]
    if name == "other" and fdp.ConsumeBool():
        return rubric.Rubric.parse(clean(random_text(fdp)))
    return model.good(entry.name, name)


def receiver(fdp, entry):
    if entry.owner is None or entry.kind in ("static", "constructor"):
        return None
    if fdp.ConsumeIntInRange(0, 9) == 0:  # a receiver of the wrong class
        return random_value(fdp)
    obj = model.instance_of(entry.owner, random_text(fdp))
    if entry.owner is rubric.SpanBuilder and fdp.ConsumeBool():
        obj.bold()  # leaves obj emptied
    return obj


def image_bytes(args):
    """The buffer size that width and height (the third and fourth argument
    of render and render_family) ask for, or None."""
    if len(args) < 4:
        return None
    try:
        w, h = operator.index(args[2]), operator.index(args[3])
    except Exception:
        return None
    return w * h * 4 if 0 <= w < 2**32 and 0 <= h < 2**32 else None


def too_large_image(entry, args):
    """A buffer we do not want to fill (4 MB to 64 GB): skipped, not a finding.
    Above that the allocation fails and MemoryError is the stated outcome."""
    n = image_bytes(args) if entry.name in ("render", "render_family") else None
    return n is not None and 2**22 < n < 2**36


def allowed(error, entry, well_typed, passed, options):
    if isinstance(error, MemoryError):
        n = image_bytes(passed)
        return entry.name in ("render", "render_family") and n is not None and n >= 2**36
    if isinstance(error, Boom):
        return any(isinstance(a, (RaisingIndex, RaisingFloat)) for a in passed)
    if entry.name == "Rubric.__getitem__" and (isinstance(error, IndexError) or str(error) == "slice step cannot be zero"):
        return True  # an index past either end, as for a list
    if entry.name == "load_lang" and isinstance(error, (OSError, ValueError)) and not isinstance(error, UnicodeError):
        return True  # a random path or bytes is no language's source
    if isinstance(error, ValueError) and not isinstance(error, UnicodeEncodeError):
        if entry.name == "Color.from_rgb":
            channels = [a for a in passed if isinstance(a, int)]
            return (str(error).startswith("Color.from_rgb(): ") and str(error).endswith(" must be between 0 and 255")
                    and any(not 0 <= c <= 255 for c in channels))
        if entry.name == "Rubric.parse_json":
            return str(error).startswith("invalid JSON: ")
        if entry.name == "Rubric.parse_component":
            return str(error).startswith(("invalid JSON: ", "component expands to more than "))
        if entry.name == "Rubric.parse_snbt":
            return str(error).startswith(("invalid SNBT: ", "component expands to more than "))
        if entry.name == "GameFonts.pad" and str(error) == "GameFonts.pad(): width must be at most 65536":
            return any(isinstance(a, int) and a > 65536 for a in passed)
        if entry.name in ("render_fit", "render_family_fit", "render_tooltip", "render_server_entry"):
            # The sized renderers refuse an image above 2**28 pixels rather than allocate it.
            return str(error) == f"{entry.name}: the image would exceed 2**28 pixels"
        # A keyword-only option given a value of the right type that it does not take.
        # (Some rows name themselves first.)
        message = str(error).removeprefix(f"{entry.name}(): ")
        return any(message.startswith(f"{name} must be ") and not model.option_ok(entry.name, name, value)
                   for name, value in options.items())
    if isinstance(error, UnicodeEncodeError):
        return any(isinstance(a, str) and not model.encodable(a) for a in passed)
    if well_typed:
        return False
    return isinstance(error, model.BINDING_ERRORS)


def check_result(entry, args, result, options):
    if entry.name in ("strip_codes", "count_visible_chars", "Rubric.parse") and isinstance(args[0], str):
        model.check_text(args[0])
    elif entry.name == "Rubric.parse_legacy" and isinstance(args[0], str):
        model.check_dialect(args[0], **options)
    elif entry.name == "Rubric.parse_json" and isinstance(args[0], str):
        model.check_json(args[0])
    elif entry.name == "Rubric.parse_component" and isinstance(args[0], str):
        model.check_component(args[0])
    elif entry.name == "Rubric.parse_snbt" and isinstance(args[0], str):
        model.check_snbt(args[0])
    elif entry.name in ("render", "render_family"):
        model.check_render_result(result, int(args[2]), int(args[3]), family=entry.name == "render_family")
    elif entry.name == "Rubric.__len__":
        model.require(isinstance(result, int) and result >= 0, "len() is not a count")


def binds(params, positional, kwargs):
    """Whether the call binds every parameter exactly once and nothing else."""
    if len(positional) > len(params):
        return False
    rest = params[len(positional):]
    return sorted(kwargs) == sorted(rest)


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    entry = ENTRIES[fdp.ConsumeIntInRange(0, len(ENTRIES) - 1)]
    self_obj = receiver(fdp, entry)
    params = entry.params
    fixed = entry.kind == "getter"
    count = 0 if fixed else fdp.ConsumeIntInRange(0, len(params) + 2)
    args, all_good = [], True
    for i in range(count):
        if i < len(params) and fdp.ConsumeIntInRange(0, 3) != 0:
            args.append(good_value(fdp, entry, params[i]))
        else:
            args.append(random_value(fdp))
            all_good = False
    if too_large_image(entry, args):
        return

    # Some arguments by keyword: their own names, a clash, or an unknown name.
    positional, kwargs = list(args), {}
    if args and fdp.ConsumeBool():
        n = fdp.ConsumeIntInRange(1, len(args))
        positional = args[: len(args) - n]
        for i in range(len(args) - n, len(args)):
            choice = fdp.ConsumeIntInRange(0, 5)
            if choice == 0 and params:
                name = params[0]
            elif choice == 1 or i >= len(params):
                name = f"nope{i}"
            else:
                name = params[i]
            kwargs.setdefault(name, args[i])

    # Keyword-only options: a valid value, or anything at all.
    options = {}
    for name in entry.options:
        if fdp.ConsumeIntInRange(0, 2) == 0:
            continue
        if fdp.ConsumeBool():
            valid = model.OPTION_VALUES[(entry.name, name)]
            options[name] = valid[fdp.ConsumeIntInRange(0, len(valid) - 1)]
        else:
            options[name] = random_value(fdp) if fdp.ConsumeBool() else random_text(fdp)[:2]
    kwargs.update({k: v for k, v in options.items() if k not in kwargs})

    constructible = entry.kind != "constructor" or entry.owner in (rubric.Rubric, rubric.LayoutOptions)
    well_typed = (
        all_good and constructible
        and binds(params, positional, {k: v for k, v in kwargs.items() if k not in options})
        and not (entry.kind == "special" and kwargs)  # slot wrappers take no keywords
        and [*positional, *(kwargs[p] for p in params[len(positional):])] == args
        and (entry.kind not in ("method", "getter", "special") or isinstance(self_obj, entry.owner))
        and all(model.encodable(a) for a in args if isinstance(a, str))
        and all(model.option_ok(entry.name, k, v) for k, v in options.items())
    )

    try:
        result = entry.call(self_obj, *positional, **kwargs)
    except BaseException as error:  # noqa: B036 - a FaultException would derive from BaseException
        if isinstance(error, model.Broken):
            raise
        if not allowed(error, entry, well_typed, args + [self_obj] + list(options.values()), options):
            raise model.Broken(f"{entry} on {self_obj!r} with {positional!r}, {kwargs!r} raised {error!r}") from error
        return
    if well_typed:
        check_result(entry, args, result, options)


def main():
    atheris.instrument_all()
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
