"""load_lang: translations from the game's jars, resource packs and the
launcher's assets folder, on small stand-ins made here (rubric ships no game
files), and what it refuses."""

import errno
import hashlib
import io
import json
import pathlib
import re
import struct
import zipfile

import pytest

import rubric

CHAT = '{"translate":"chat.type.text","with":["Steve","hi"]}'
EN = {"chat.type.text": "<%s> %s", "key.jump": "Jump", "menu.game": "Game Menu"}


def zip_of(files, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


def lang_json(table):
    return json.dumps(table).encode()


def client_jar():
    """Like the client jar: classes, assets, and en_us alone among the languages."""
    return zip_of({"net/minecraft/client/Main.class": b"\xca\xfe\xba\xbe",
                   "assets/minecraft/lang/en_us.json": lang_json(EN),
                   "assets/minecraft/lang/deprecated.json": b"{}",
                   "assets/realms/lang/en_us.json": lang_json({"mco.title": "Realms"}),
                   "assets/minecraft/textures/x.png": b"\x89PNG"})


def server_jar(version="1.21.4"):
    """Like the server jar since 1.18: a bootstrap whose real jar is nested."""
    inner = zip_of({"assets/minecraft/lang/en_us.json": lang_json(EN), "data/minecraft/x.json": b"{}"})
    return zip_of({"net/minecraft/bundler/Main.class": b"\xca\xfe\xba\xbe",
                   "META-INF/versions.list": f"hash\t{version}\t{version}/server-{version}.jar".encode(),
                   "META-INF/libraries/com/example/lib.jar": zip_of({"x.class": b""}),
                   f"META-INF/versions/{version}/server-{version}.jar": inner}, zipfile.ZIP_STORED)


def launcher_assets(root, indexes):
    """A launcher's assets folder: indexes/<name>.json listing objects by hash."""
    for name, files in indexes.items():
        objects = {}
        for path, data in files.items():
            digest = hashlib.sha1(data).hexdigest()
            obj = root / "objects" / digest[:2] / digest
            obj.parent.mkdir(parents=True, exist_ok=True)
            obj.write_bytes(data)
            objects[path] = {"hash": digest, "size": len(data)}
        (root / "indexes").mkdir(parents=True, exist_ok=True)
        (root / "indexes" / f"{name}.json").write_text(json.dumps({"objects": objects}))
    return root


@pytest.fixture
def folders(tmp_path):
    pack = tmp_path / "MyPack"
    (pack / "assets" / "minecraft" / "lang").mkdir(parents=True)
    (pack / "pack.mcmeta").write_text('{"pack":{"pack_format":34}}')
    (pack / "assets" / "minecraft" / "lang" / "en_us.json").write_bytes(lang_json({"key.jump": "Hop"}))
    (pack / "assets" / "old" / "lang").mkdir(parents=True)
    (pack / "assets" / "old" / "lang" / "en_US.lang").write_text("# a pack before 1.13\nold.key=Old %d\n")
    assets = launcher_assets(tmp_path / ".minecraft" / "assets", {
        "17": {"minecraft/lang/de_de.json": lang_json({"key.jump": "Springen", "menu.game": "Spielmenü (17)"}),
               "minecraft/sounds/x.ogg": b"OggS"},
        "26": {"minecraft/lang/de_de.json": lang_json({"menu.game": "Spielmenü"}),
               "minecraft/lang/fr_fr.json": lang_json({"key.jump": "Sauter"})},
        "legacy": {"minecraft/lang/de_DE.lang": b"key.jump=Alt\nold.only=Alt\n"},
    })
    return pack, assets


def test_the_relay_recipe(tmp_path):
    (tmp_path / "server.jar").write_bytes(server_jar())
    lang = rubric.load_lang(str(tmp_path / "server.jar"))
    assert lang == EN
    assert rubric.Rubric.parse_component(CHAT, lang=lang).plain_text() == "<Steve> hi"


def test_jars_packs_and_bytes(tmp_path, folders):
    pack, _ = folders
    (tmp_path / "client.jar").write_bytes(client_jar())
    (tmp_path / "pack.zip").write_bytes(zip_of({"assets/minecraft/lang/en_us.json": lang_json({"key.jump": "Leap"})}))
    client = rubric.load_lang(tmp_path / "client.jar")
    assert client == {**EN, "mco.title": "Realms"}
    assert rubric.load_lang(client_jar()) == client
    assert rubric.load_lang(tmp_path / "pack.zip") == {"key.jump": "Leap"}
    assert rubric.load_lang(pack) == {"key.jump": "Hop", "old.key": "Old %s"}
    # The first source wins on a key; the others fill in the rest.
    assert rubric.load_lang(pack, tmp_path / "pack.zip", client_jar()) == {
        "key.jump": "Hop", "old.key": "Old %s", **{k: v for k, v in client.items() if k != "key.jump"}}
    assert rubric.load_lang(client_jar(), pack)["key.jump"] == "Jump"
    assert rubric.load_lang() == {}


def test_the_launcher_assets_folder(folders):
    _, assets = folders
    # Every index, newest-named first: 26, then 17, then legacy.
    assert rubric.load_lang(assets, language="de_de") == {
        "menu.game": "Spielmenü", "key.jump": "Springen", "old.only": "Alt"}
    assert rubric.load_lang(assets.parent, language="DE_DE") == rubric.load_lang(assets, language="de_de")
    # One index file: that index alone.
    assert rubric.load_lang(assets / "indexes" / "17.json", language="de_de") == {
        "key.jump": "Springen", "menu.game": "Spielmenü (17)"}
    assert rubric.load_lang(server_jar(), assets, language="fr_fr") == {"key.jump": "Sauter"}


def test_the_game_loader_rules():
    table = {"pct": "%d of %1$.2f, %s, %%d", "num": 1.50, "flag": True, "same": "first", "emoji": "\U0001f600"}
    text = json.dumps(table).replace("1.5", "1.50").replace('"same": "first"', '"same": "first", "same": "last"')
    got = rubric.load_lang(zip_of({"assets/a/lang/en_us.json": b"\xef\xbb\xbf" + text.encode()}))
    assert got == {"pct": "%s of %1$s, %s, %%s", "num": "1.50", "flag": "true", "same": "last", "emoji": "\U0001f600"}
    # .json before .lang in a namespace, and namespaces in name order.
    both = zip_of({"assets/b/lang/en_us.json": b'{"k":"b"}', "assets/a/lang/en_us.lang": b"k=a.lang\nj=a",
                   "assets/a/lang/en_us.json": b'{"k":"a.json"}'})
    assert rubric.load_lang(both) == {"k": "a.json", "j": "a"}


def patched(data, signature, offset, fmt, value):
    """`data` with a field of every header of that signature overwritten."""
    out = bytearray(data)
    for m in re.finditer(re.escape(signature), data):
        struct.pack_into(fmt, out, m.start() + offset, value)
    return bytes(out)


EN_PATH = "assets/minecraft/lang/en_us.json"
SMALL = zip_of({EN_PATH: lang_json(EN)})
STORED = zip_of({EN_PATH: lang_json(EN)}, zipfile.ZIP_STORED)
CD, LOCAL = b"PK\x01\x02", b"PK\x03\x04"


def bombs():
    zeros = zip_of({EN_PATH: b'{"k":"' + b"0" * (20 << 20) + b'"}'})
    say_small = patched(patched(zip_of({EN_PATH: b" " * (1 << 20) + b"{}"}), CD, 24, "<I", 10), LOCAL, 22, "<I", 10)
    say_huge = patched(patched(SMALL, CD, 24, "<I", 300 << 20), LOCAL, 22, "<I", 300 << 20)
    return {
        "ratio": (zeros, "inflates to more than 200 times its compressed size"),
        "lying size": (say_small, "inflates past the 10 bytes its directory gives"),
        "over 256 MiB": (say_huge, "inflates to 314572800 bytes, more than the limit of 268435456 bytes"),
    }


BAD_ZIPS = {
    **bombs(),
    "climbs out": (zip_of({"../../evil.json": b"{}", EN_PATH: b"{}"}),
                   "entry name '../../evil.json' is empty, absolute or climbs out with '..'"),
    "absolute": (zip_of({EN_PATH: b"{}"}).replace(b"assets/", b"/ssets/"),
                 "entry name '/ssets/minecraft/lang/en_us.json' is empty, absolute or climbs out with '..'"),
    "not a zip": (b"PK\x03\x04 but nothing more", "not a zip archive (no end of central directory record)"),
    "cut short": (SMALL[:-30], "not a zip archive (no end of central directory record)"),
    "crc": (STORED.replace(b"Game Menu", b"Game menu"), "contents fail their CRC check"),
    "bad json": (zip_of({EN_PATH: b'{\n  "k": "v"\n  "j": "w"\n}'}),
                 "invalid JSON: expected `,` or `}` at line 3 column 3"),
    "not text": (zip_of({EN_PATH: b'{"k": ["v"]}'}), "the value of 'k' is an array, not a string"),
    "not utf-8": (zip_of({EN_PATH: b'{"k": "\xff"}'}), "not UTF-8 (byte 7)"),
}


@pytest.mark.parametrize("name", BAD_ZIPS)
def test_refused_archives_name_the_file(name, tmp_path):
    data, problem = BAD_ZIPS[name]
    (tmp_path / "x.jar").write_bytes(data)
    path = str(tmp_path / "x.jar")
    with pytest.raises(ValueError) as info:
        rubric.load_lang(path)
    message = str(info.value)
    assert message.startswith(path) and message.endswith(problem)
    # The same nested in a server jar, and given as bytes.
    nested = zip_of({"META-INF/versions/1.21/server-1.21.jar": data})
    with pytest.raises(ValueError, match=re.escape(f"bytes of sources[1]!/META-INF/versions/1.21/server-1.21.jar")):
        rubric.load_lang(client_jar(), nested)


def test_what_the_file_system_refuses(tmp_path, folders):
    with pytest.raises(FileNotFoundError) as info:
        rubric.load_lang(client_jar(), tmp_path / "no such.jar")
    assert info.value.errno == errno.ENOENT and info.value.filename == str(tmp_path / "no such.jar")
    _, assets = folders
    digest = json.loads((assets / "indexes" / "26.json").read_text())["objects"]["minecraft/lang/de_de.json"]["hash"]
    (assets / "objects" / digest[:2] / digest).unlink()
    with pytest.raises(FileNotFoundError) as info:
        rubric.load_lang(assets, language="de_de")
    assert info.value.filename == str(assets / "objects" / digest[:2] / digest)
    with pytest.raises(ValueError, match="embedded null byte"):
        rubric.load_lang("a\0b")
    (tmp_path / "empty").mkdir()
    with pytest.raises(ValueError, match=r"empty: neither a resource pack folder \(no assets/ in it\) nor the launcher"):
        rubric.load_lang(tmp_path / "empty")


@pytest.mark.parametrize("call,error", [
    (lambda: rubric.load_lang(client_jar(), language="de_de"),
     "^no de_de language file in bytes of sources\\[0\\] \\(the game's jars hold en_us alone: the other languages "
     "are in the launcher's assets folder\\)$"),
    (lambda: rubric.load_lang(zip_of({"x": b""}), zip_of({"y": b""})),
     "^no en_us language file in bytes of sources\\[0\\], bytes of sources\\[1\\]$"),
    (lambda: rubric.load_lang(language="../en_us"),
     "^language must be a language code such as 'en_us' \\(ASCII letters, digits, '_' and '-'\\), not '../en_us'$"),
    (lambda: rubric.load_lang(language=""), "^language must be a language code"),
])
def test_languages_asked_for(call, error):
    with pytest.raises(ValueError, match=error):
        call()


@pytest.mark.parametrize("call,error", [
    (lambda: rubric.load_lang(5), "^argument 'sources': expected str, bytes or os.PathLike object, not int$"),
    (lambda: rubric.load_lang(bytearray(SMALL)), "^argument 'sources': expected str, bytes or os.PathLike object"),
    (lambda: rubric.load_lang(language=b"en_us"), "^argument 'language': 'bytes' object cannot be converted to 'str'$"),
    (lambda: rubric.load_lang(lang="en_us"), "^load_lang\\(\\) got an unexpected keyword argument 'lang'$"),
])
def test_argument_types(call, error):
    with pytest.raises(TypeError, match=error):
        call()
