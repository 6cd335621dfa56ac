"""Components that strangers write cost what they weigh: a translation
argument used again and again, deep nesting, big attributes and unread members
may make a reader refuse, never make it take memory or work out of proportion
to the input."""

import json
import subprocess
import sys

import pytest

from rubric import Rubric

MiB = 1 << 20


def limit(text):
    """The expansion limit of a component read from `text`."""
    return max(MiB, 32 * len(text.encode()))


def doubled(levels, inner):
    """`inner` used twice at each of `levels` nested translations."""
    for _ in range(levels):
        inner = '{"translate":"%1$s%1$s","with":[' + inner + "]}"
    return inner


def snbt_doubled(levels, inner):
    for _ in range(levels):
        inner = "{translate:'%1$s%1$s',with:[" + inner + "]}"
    return inner


def siblings(count, attributes):
    return '{"text":"","insertion":"' + "i" * 50_000 + '","extra":[' + ",".join(
        '{"text":"c","%s":"%d"}' % (attributes, n) for n in range(count)) + "]}"


HOSTILE = {
    "reused insertion, 5 KB": ("json", doubled(16, '{"text":"x","insertion":"' + "i" * 5_000 + '"}')),
    "reused insertion, 50 KB": ("json", doubled(16, '{"text":"x","insertion":"' + "i" * 50_000 + '"}')),
    "reused insertion under fonts": ("json", doubled(
        12, '{"text":"","insertion":"' + "i" * 20_000 + '","extra":[' + '{"text":"a","font":"f"},' * 30 + '"b"]}')),
    "reused show_text hover": ("json", doubled(
        16, '{"text":"x","hoverEvent":{"action":"show_text","contents":"' + "h" * 20_000 + '"}}')),
    "reused legacy item hover": ("json", doubled(
        16, '{"text":"x","hoverEvent":{"action":"show_item","value":"' + " " * 100_000 + '{id:stone}"}}')),
    "reused click": ("json", doubled(16, '{"text":"x","clickEvent":{"action":"open_url","value":"' + "u" * 20_000 + '"}}')),
    "reused unread keys": ("json", doubled(16, '{"text":"x",' + ",".join('"k%d":0' % i for i in range(100_000)) + "}")),
    "reused coded text": ("json", doubled(16, '"' + "\u00a7a" * 20_000 + 'x"')),
    "siblings under a big insertion": ("json", siblings(2_000, "font")),
    "siblings with clicks": ("json", siblings(2_000, "insertion")),
    "reused insertion, SNBT": ("snbt", snbt_doubled(16, "{text:x,insertion:'" + "i" * 50_000 + "'}")),
    "reused hover, SNBT": ("snbt", snbt_doubled(
        16, "{text:x,hover_event:{action:show_text,value:'" + "h" * 20_000 + "'}}")),
}

PEAK = """
import json, sys
from rubric import Rubric
def peak():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM")) * 1024
kind, text = json.loads(sys.stdin.read())
read = Rubric.parse_component if kind == "json" else Rubric.parse_snbt
read("{}" if kind == "json" else "{}")
before = peak()
try:
    r = read(text)
    outcome = len(r.spans())
except ValueError as e:
    outcome = str(e)
print(json.dumps([peak() - before, outcome]))
"""


@pytest.mark.parametrize("name", HOSTILE)
def test_a_reader_takes_memory_in_proportion_to_its_input(name):
    kind, text = HOSTILE[name]
    run = subprocess.run([sys.executable, "-c", PEAK], input=json.dumps([kind, text]), capture_output=True,
                         text=True, check=True)
    growth, outcome = json.loads(run.stdout)
    assert isinstance(outcome, int) or outcome.startswith("component expands to more than ")
    assert growth <= 2 * limit(text) + 16 * MiB, (growth, outcome)


class CountingLang(dict):
    """A mapping that counts the lookups made in it."""

    lookups = 0

    def __getitem__(self, key):
        self.lookups += 1
        return super().__getitem__(key)


def test_a_reused_translation_is_looked_up_once():
    lang = CountingLang({"k": "<%s>", "inner": "%1$s%1$s"})
    text = doubled(10, '{"translate":"k","with":[{"translate":"inner","with":["x"]}]}')
    r = Rubric.parse_component(text, lang=lang)
    assert r.plain_text() == "<xx>" * 1024
    assert lang.lookups == 12  # once for each of the twelve translations, not once per use


@pytest.mark.parametrize("levels", [8, 12])
def test_reused_arguments_keep_their_attributes(levels):
    inner = '{"text":"x","insertion":"ins","color":"red","clickEvent":{"action":"run_command","value":"/a"}}'
    r = Rubric.parse_component(doubled(levels, '[' + inner + ',{"text":"y","bold":true}]'))
    spans = r.spans()
    assert len(spans) == 2 ** (levels + 1)
    for x, y in zip(spans[::2], spans[1::2]):
        assert (x.text, x.insertion, x.color.name, x.click.value) == ("x", "ins", "red", "/a")
        assert (y.text, y.insertion, y.style.bold, y.color.name) == ("y", "ins", True, "red")


@pytest.mark.parametrize("wide", ["\u00e9", "\u4e2d", "\U0001F600"])
def test_the_limit_does_not_depend_on_how_the_str_is_stored(wide):
    # The same spans cost the same whether the input's characters are stored
    # in one, two or four bytes (here by a member the rules do not read): the
    # output widens only for what it holds.
    text = '{"text":"","pad":"' + wide + '","extra":[' + doubled(14, '"' + "x" * 24 + '"') + "]}"
    assert len(Rubric.parse_component(text).spans()) == 2 ** 14
