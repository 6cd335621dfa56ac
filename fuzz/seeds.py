#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into fuzz/corpus/.

    python3 fuzz/seeds.py

Each seed is one file named after what it shows. The targets whose input is
a byte stream read by FuzzedDataProvider (json_writer, component_writer,
span_builder, layout, render, and the atheris targets under python/) keep
seeds distilled from long fuzzing runs instead: the smallest set
of inputs that covers every feature those runs reached (libFuzzer's
-set_cover_merge), in files named by their hash, which this script leaves
alone.
"""

import io
import zipfile
from pathlib import Path

S = "\u00a7"
HERE = Path(__file__).resolve().parent / "corpus"

LEGACY = {
    "chat-join": f"{S}e[Server] {S}fWelcome, {S}a{S}lSteve{S}r{S}f! Type {S}b/help{S}f.",
    "chat-rank": f"{S}8[{S}c{S}lADMIN{S}8] {S}cNotch{S}7: {S}fhello {S}o&everyone{S}r :)",
    "motd": f"{S}6{S}lRubric Network {S}7{S}o[1.8-1.20]\n{S}b{S}lNEW: {S}eSkyBlock {S}a& {S}dParkour",
    "tooltip": f"{S}5{S}oEnchanted Sword\n{S}7Sharpness V\n{S}7Unbreaking III\n\n{S}9+7 Attack Damage",
    "sign": f"{S}1[Shop]\n{S}0Buy 64\n{S}2$ 100\n{S}4{S}nSOLD OUT",
    "all-codes": "".join(f"{S}{c}{c}" for c in "0123456789abcdefklmnorABCDEFKLMNOR"),
    "all-flags": f"{S}k{S}l{S}m{S}n{S}oX{S}cY{S}rZ",
    "upper-codes": f"{S}C{S}LX{S}RY",
    "hex-sequence": f"{S}x{S}f{S}f{S}0{S}0{S}0{S}0Hex colour",
    "lone-end": f"a{S}",
    "lone-after-code": f"{S}c{S}",
    "lone-only": S,
    "double-section": f"{S}{S}a{S}{S}{S}",
    "unrecognised": f"A{S}zB{S} C{S}&D{S}\u00e9E",
    "ampersand": "&cNot a code &lat all",
    "unicode": f"{S}a\u00e9\u2603 {S}d\U0001F600 {S}e\u4e2d\u6587 {S}f\u212a",
    "controls": f"tab\there\r\nline{S}\nfeed\x00nul\x7f\x9f",
    "empty": "",
}

# Bytes Python never passes; the core must still take them without harm.
LEGACY_BYTES = {
    "cut-sequence": b"\xc2",
    "section-inside-sequence": b"\xe0\xc2\xa7a\xc2\xa7",
    "stray-continuations": b"\x80\xa7\xc2\xa7\xbf\xff\xfe",
    "cut-four-byte": b"ok\xf0\x9f\x98",
}

# The dialects target: an options byte (bit 0 hex, bit 1 bedrock, bits 2-5
# the code character's index in fuzz/dialects.cpp, bits 6-7 the writer's hex
# form), then the text.
HEX, BEDROCK, HASH, NEAREST = 1, 2, 1 << 6, 2 << 6
SECTION, AMP, SNOWMAN, RAW = 0 << 2, 1 << 2, 8 << 2, 15 << 2
DIALECTS = {
    "bungee-motd": (HEX, f"{S}x{S}f{S}f{S}5{S}5{S}5{S}5{S}lHypixel {S}r{S}7Network"),
    "hash-motd": (HEX | HASH, f"{S}l{S}#00AAFFSky{S}r {S}#ffaa00Block {S}ogames"),
    "gradient": (HEX | NEAREST, "".join(f"{S}x" + "".join(f"{S}{d}" for d in f"{v:06x}") + "ab"
                                        for v in (0xFF0000, 0xFF8000, 0xFFFF00, 0x00FF00, 0x0000FF))),
    "ampersand-config": (HEX | AMP, "&6&lShop &8» &7Buy & sell &#ff5555now&r & more &"),
    "ampersand-bungee": (HEX | AMP | HASH, "&x&a&b&c&d&e&fRGB && &&cX &"),
    "malformed-hex": (HEX, f"{S}x{S}f{S}f{S}0{S}0{S}0Five{S}#ff00zz{S}x {S}f{S}x{S}1{S}2{S}3{S}4{S}5{S}6X{S}"),
    "malformed-ampersand": (HEX | AMP, "&x&f&f&0&0&0Short&#GG0000&x&f&x&1&2&3&4&5&6X&#&ff0000"),
    "no-hex": (AMP, "&x&f&f&0&0&0&0Red &#ff0000x"),
    "bedrock-motd": (HEX | BEDROCK, f"{S}l{S}aBedrock {S}gRealm {S}mRed{S}nCopper {S}o{S}k{S}vX{S}rY{S}wZ"),
    "bedrock-ampersand": (BEDROCK | AMP | NEAREST, "&gGold &mRed & more &h&i&j&p&q&s&t&u"),
    "snowman": (HEX | SNOWMAN, "☃c☃☃l☃#123456x☃"),
    "raw-char": (HEX | RAW, "\x00\x00:" + ":c: :x:1:2:3:4:5:6z:"),  # the code character `:`
    "every-code": (HEX | BEDROCK, "".join(f"{S}{c}{c}" for c in "0123456789abcdefghijklmnopqrstuvwxyz#")),
}

N = 127
JSON = {
    "string": '"Hello"',
    "coded-string": f'"{S}cRed {S}lbold"',
    "worked-example": '{"text":"A","color":"gold","bold":true,"extra":["B",{"text":"C","color":"#00ff00",'
                      f'"bold":false}},{{"text":"{S}cD{S}lE"}},{{"text":"{S}oF"}},{{"translate":"item.sword"}}]}}',
    "chat-message": '{"translate":"chat.type.text","with":[{"text":"Steve"},"hi"],"extra":[{"text":" <Steve>",'
                    '"color":"yellow","italic":true},{"text":" hi \\u00a7aall","underlined":true}]}',
    "motd-component": '{"text":"","extra":[{"text":"Rubric ","color":"GOLD","bold":true},{"text":"Network",'
                      '"color":"Dark_Grey"},{"text":"\\n"},{"text":"NEW","color":"#FF5555","obfuscated":true}]}',
    "array-siblings": '["a",{"text":"b","color":"red"},"c"]',
    "wrong-kinds": '{"text":5,"color":["red"],"bold":"true","italic":1,"extra":{"text":"x"},"translate":null}',
    "duplicate-keys": '{"text":"a","text":"b","bold":true,"bold":false}',
    "escaped-keys": '{"t\\u0065xt":"esc","\\u0063olor":"aqua","extra":[{"te\\u0078t":"x"}]}',
    "translate-empty": '{"translate":""}',
    "scalars": '[null,true,false,0,-0,1.5e-3,-12.25E+2,"",{},[]]',
    "whitespace": ' \t\r\n {"text" : "a" , "extra" : [ "b" ] } \n',
    "surrogate-pair": '"\\ud83d\\ude00 \\u2603 \\u00e9"',
    "nesting-limit": "[" * N + '"deep"' + "]" * N,
    "nesting-objects": '{"extra":' * 60 + '"x"' + "}" * 60,
    "big-number-ok": "1" + "7976931348623157" + "0" * 292,
    "number-fraction": "0." + "0" * 40 + "1e-400",
    # One of every failure.
    "err-eof-list": "[1,2",
    "err-eof-object": '{"text":"a"',
    "err-eof-string": '"abc',
    "err-eof-value": "",
    "err-eof-value-space": "   \n ",
    "err-eof-after-colon": '{"a":',
    "err-expected-colon": '{"text" "a"}',
    "err-expected-comma-bracket": "[1 2]",
    "err-expected-comma-brace": '{"a":1 "b":2}',
    "err-expected-ident": "tru3",
    "err-expected-ident-null": "nulx",
    "err-expected-value": "x",
    "err-expected-value-array": "[1,x]",
    "err-invalid-escape": '"\\x"',
    "err-invalid-escape-hex": '"\\u12G4"',
    "err-invalid-number-minus": "-a",
    "err-invalid-number-leading-zero": "01",
    "err-invalid-number-dot": "1.e5",
    "err-invalid-number-exponent": "1e+x",
    "err-eof-in-exponent": "1e+",
    "err-out-of-range": "1e400",
    "err-out-of-range-negative": "-1e309",
    "err-out-of-range-threshold": "17976931348623158079372897140530341507993413271003782693617377898044496829276475094"
                                  "6649017977587207096330286416692887910946555547851940402630657488671505820681908902"
                                  "0007083836762738548458177115317644757302700698555713669596228429148198608349364752"
                                  "92719074168444365510704342711559699508093042880177904174497792",
    "err-out-of-range-exponent": "1e2147483648",
    "err-lone-trailing-surrogate": '"\\uDFFF"',
    "err-control-character": '"a\tb"',
    "err-control-character-newline": '{"text":"line\nbreak"}',
    "err-key-not-string": "{1:2}",
    "err-lone-leading-surrogate": '"\\uDC00"',
    "err-surrogate-twice": '"\\uD800\\uD800"',
    "err-trailing-comma-array": "[1,]",
    "err-trailing-comma-object": '{"a":1,}',
    "err-trailing-characters": "{} x",
    "err-trailing-characters-string": '"a" "b"',
    "err-end-of-hex-escape": '"\\uD800"',
    "err-end-of-hex-escape-letter": '"\\uD800x"',
    "err-recursion-limit": "[" * (N + 1) + "]" * (N + 1),
    "err-recursion-limit-objects": '{"extra":' * (N + 1) + "1" + "}" * (N + 1),
    "err-legacy-not-json": f"{S}cHello",
    "err-second-line": '{"text":"a",\n"bold":tru}',
}

SNBT = {
    "tellraw": "{text:'Hello',color:gold,bold:1b,extra:[{text:\" world\",italic:true}]}",
    "chat-packet": '{translate:"chat.type.text",with:[{text:"Steve",hover_event:{action:show_entity,'
                   'id:"minecraft:player",uuid:[I;1,2,3,4],name:"Steve"}},"hi"]}',
    "mixed-wrappers": '{text:"",extra:[{"":"plain"},{text:"x",color:"#FF5555"},{"":7b},{"":{"":1}}]}',
    "numbers": "[1b,2S,3,4L,1.5f,2.5D,.5,1.,-0,+7,1e3,01.5,128b,01,1abc]",
    "numbers-1.21.5": "[0x1F,0xFFub,0b101,0b1b,1_000,0x7Fsb,255ub,65535us,0xFFFFFFFF,4i,-0x1,1_]",
    "floats-extreme": "[1e999d,1e-999d,3.4028236e38f,1e-46f,1.4e-45f]",
    "arrays": "[[B;1b,2,true,0xFF],[I;1,2b,3s,],[L;1l,2],[B;]]",
    "escapes": "[\"a\\\\b\\\"\\'\",'\\s\\t\\n\\x41\\u00e9\\U0001F600\\uD83D\\uDE00']",
    "names": "'\\N{SECTION SIGN}\\N{black heart suit}\\N{ snowman }'",
    "operations": "[bool(1),bool(0.0d),bool(true,),uuid(f81d4fae-7dec-11d0-a765-00a0c91e6bf6),uuid('0-0-0-0-1')]",
    "spaces": "\x1c[\u2003 1 ,\u3000 2]\u2028",
    "keys": "{'a b':1,\"c\\\"\":2,3d:3,a:4,a:5}",
    "nesting-limit": "[" * N + "1" + "]" * N,
    "wrapper-nesting": "[{'':" * 63 + "1" + "}]" * 63,
    "err-eof-string": "{text:'abc",
    "err-expected-comma": "{text:hello world}",
    "err-expected-key": "{,}",
    "err-invalid-escape": '{\n  text: "\\q"\n}',
    "err-unknown-name": "'\\N{NO SUCH NAME}'",
    "err-code-point": "'\\UFFFFFFFF'",
    "err-array-type": "[X;1]",
    "err-array-element": "[B;300]",
    "err-argument": "uuid(1-2-3)",
    "err-operation": "bool(1 2)",
    "err-trailing": "{a:1}}",
    "err-recursion-limit": "[" * (N + 1) + "]" * (N + 1),
    "err-no-break-space": "{a:\u00a01}",
}

# Discord messages for markdown_reader, after the byte that picks the part
# (its value modulo 6: "0", "1", "2" read the message with spoilers
# obfuscated, hovered or plain).
MARKDOWN = {
    "chat": "0**Steve** <@1>: ||*spoiler*|| see [the wiki](https://minecraft.wiki) <t:1700000000:R>",
    "every-marker": "1***bi*** __*u*__ ~~s~~ _it_ `code` ``a`b`` \\*esc\\* <:gg:123> <a:dance:456> <#22> <@&3>",
    "lines": "0# Rules\n## Two\n-# small\n> be *nice*\n> here\n- item\n1. one\n>>> the rest\n# heading",
    "code-block": "2```py\nprint('**x**')\n```\n```\n\n```````",
    "links": "0<https://x.org/a_b> https://en.wikipedia.org/wiki/Foo_(bar). [t](<https://y.org>) [u](https://z.org/(a))",
    "unclosed": "0**a *b __c ~~d ||e `f [g](h <@1 <t:1",
    "word-boundaries": "1snake_case_name a_b_ (_c_) *a *b* * d*",
    "strike-underscore": "0~~a~~_b_ ~~c\\~~d~~ ||e\\||f",
    "runs": "0" + "*" * 41 + "x" + "*" * 40 + " " + "`" * 9 + "a" + "`" * 4,
    "times": "2<t:-1> <t:0:f> <t:8640000000000> <t:8640000000001> <T:5:R>",
    "shrug": "0\u00af\\_(\u30c4)_/\u00af \u200b@everyone",
}



def zip_of(files, method=zipfile.ZIP_DEFLATED, comment=b"", zip64=False):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        z.comment = comment
        for name, data in files.items():
            with z.open(name, "w", force_zip64=zip64) as f:
                f.write(data)
    return out.getvalue()


def unseekable_zip(files):
    """As a zip written to a pipe: sizes and CRCs in data descriptors."""
    class Pipe(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += b
            return len(b)

    out = Pipe()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return bytes(out.data)


LANG = b'{"chat.type.text":"<%s> %s","key.jump":"Jump"}'
# The zip target: a mode and limits byte (0: an archive read within the
# default limits, 2, 4, 6: small limits; odd: a round trip, see fuzz/zip.cpp),
# then the archive or the round trip's description.
ZIP = {
    "stored": (0, zip_of({"assets/minecraft/lang/en_us.json": LANG}, zipfile.ZIP_STORED)),
    "deflated": (0, zip_of({"pack.mcmeta": b"{}", "assets/minecraft/lang/": b"", "assets/minecraft/lang/en_us.json": LANG})),
    "comment": (0, zip_of({"a": b"x" * 300}, comment=b"PK\x05\x06 not the end")),
    "zip64-local": (0, zip_of({"a": LANG, "b": b""}, zip64=True)),
    "descriptors": (0, unseekable_zip({"a": LANG, "b": b"b" * 1000})),
    "empty": (0, zip_of({})),
    "nested": (0, zip_of({"META-INF/versions/1.21/server-1.21.jar": zip_of({"assets/x/lang/en_us.json": LANG})},
                         zipfile.ZIP_STORED)),
    "small-limits": (2, zip_of({"a": b"a" * 100, "b": b"b" * 40, "c": b"c"}, zipfile.ZIP_STORED)),
    "ratio": (4, zip_of({"a": b"a" * 5000, "b": bytes(range(256))})),
    "mid-limits": (6, zip_of({"a": b"a" * 5000})),
    "round-trip": (1, bytes([0, 2, 5]) + b"hello" + bytes([6, 3]) + b"abc"),
    "round-trip-zip64": (1, bytes([1 | 4, 0, 2]) + b"hi" + bytes([0x27, 1]) + b"z"),
    "round-trip-descriptors": (1, bytes([2 | 1, 2, 4]) + b"data" + bytes([1, 0])),
}


def write(target, name, data):
    d = HERE / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


def main():
    for name, text in LEGACY.items():
        write("legacy", name, text.encode())
    for name, data in LEGACY_BYTES.items():
        write("legacy", name, data)
    for name, (options, text) in DIALECTS.items():
        write("dialects", name, bytes([options]) + text.encode())
    for name, text in JSON.items():
        write("json_reader", name, text.encode())
    for name, text in SNBT.items():
        write("snbt", name, text.encode())
    for name, (mode, data) in ZIP.items():
        write("zip", name, bytes([mode]) + data)
    for name, text in MARKDOWN.items():
        write("markdown_reader", name, text.encode())


if __name__ == "__main__":
    main()
