"""The wheel smoke test's Python side (scripts/smoke-wheel.sh).

    python smoke_wheel.py licences WHEEL checks that every library bundled in
                                         WHEEL has its licence among the
                                         wheel's licence files
    python smoke_wheel.py write PIXELS   renders the test line into PIXELS
    python smoke_wheel.py check PIXELS   imports, parses, measures, renders and
                                         compares with PIXELS; the module must
                                         come from this environment and use the
                                         FreeType the wheel carries
"""

import email.parser
import re
import sys
import zipfile
from pathlib import Path

import rubric

LINE = "§eSteve§r: §6Gold §lbold§r, §9blue §oitalic§r and §c§nred"


def check_licences(wheel):
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        dist_info = next(name.split("/", 1)[0] for name in names if name.split("/", 1)[0].endswith(".dist-info"))
        metadata = email.parser.Parser().parsestr(archive.read(f"{dist_info}/METADATA").decode())
        listed = metadata.get_all("License-File") or []
        texts = {name: archive.read(f"{dist_info}/licenses/{name}").decode() for name in listed}
    present = {name.removeprefix(f"{dist_info}/licenses/") for name in names
               if name.startswith(f"{dist_info}/licenses/") and not name.endswith("/")}
    assert present == set(texts), f"licence files not listed in METADATA: {sorted(present - set(texts))}"
    copies = [name for name in names if re.fullmatch(r"[^/]+\.libs/[^/]+\.so(\.[^/]*)?", name)]
    assert copies, f"{wheel}: no bundled libraries (.libs/): not a repaired wheel"
    for copy in copies:
        # Each bundled licence begins by naming the copies it covers.
        covering = [name for name, text in texts.items() if f"{copy} is a copy of " in text]
        assert covering, f"{copy} is bundled without its licence: none of {sorted(texts)} names it"
        assert all("Copyright" in texts[name] for name in covering), f"{covering}: no copyright notice"
    print(f"licences: {len(copies)} bundled libraries, each with its licence")


def render():
    text = rubric.Rubric.parse(LINE)
    assert text.plain_text() == "Steve: Gold bold, blue italic and red", text.plain_text()
    fonts = rubric.FontSystem.modern()
    width = fonts.measure(text.plain_text(), 16.0)
    assert 200 < width < 400, width
    image = rubric.render(fonts, text, 384, 24, rubric.LayoutOptions(16).with_shadow(True))
    pixels = bytes(image.data())
    assert len(pixels) == 384 * 24 * 4 and any(pixels), "nothing rendered"
    return pixels


def main(mode, path):
    if mode == "licences":
        check_licences(path)
        return
    pixels = render()
    if mode == "write":
        Path(path).write_bytes(pixels)
        return
    assert pixels == Path(path).read_bytes(), "the wheel renders other pixels than the built module"
    assert Path(rubric.__file__).is_relative_to(sys.prefix), f"rubric imported from {rubric.__file__}"
    maps = Path("/proc/self/maps").read_text().splitlines()
    freetype = {line.split()[-1] for line in maps if "libfreetype" in line}
    assert freetype, "no FreeType mapped: the module was not the one expected"
    outside = [path for path in freetype if not Path(path).is_relative_to(sys.prefix)]
    assert not outside, f"FreeType from outside the wheel: {outside}"
    print(f"rubric {rubric.__version__} from {rubric.__file__}: parse, measure and render agree "
          f"with the built module, FreeType from {', '.join(sorted(freetype))}")


if __name__ == "__main__":
    main(*sys.argv[1:])
