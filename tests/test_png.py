"""RenderResult.to_png: files that Pillow decodes to the very pixels."""

import io
import random

import pytest
from PIL import Image

import rubric

S = "\u00a7"
FS = rubric.FontSystem.modern()


def image_of(width, height, pixels):
    """A RenderResult holding any pixels, made the way unpickling makes one."""
    return rubric._rebuild("RenderResult", (width, height, pixels))


def noise(width, height, seed):
    return image_of(width, height, random.Random(seed).randbytes(width * height * 4))


def images():
    shadowed = rubric.LayoutOptions(16).with_shadow(True)
    return {
        "1x1": image_of(1, 1, bytes([12, 200, 34, 128])),
        "1x1 blank": rubric.render(FS, rubric.Rubric(), 1, 1, shadowed),
        "empty text": rubric.render(FS, rubric.Rubric(), 64, 16, shadowed),
        "chat line": rubric.render(FS, rubric.Rubric.parse(f"{S}6<Steve> {S}fhey {S}l{S}cthere"), 160, 20, shadowed),
        "wrapped block": rubric.render(FS, rubric.Rubric.parse(f"{S}bDiamond Sword {S}9+7 Attack Damage " * 8),
                                       300, 200, shadowed.with_max_width(300).with_align("center")),
        "one column": rubric.render_family(FS, "|", 1, 40, 30.0, rubric.FontFamily.Minecraft),
        "noise": noise(37, 23, 1),
    }


IMAGES = images()


def decode(png):
    with Image.open(io.BytesIO(png)) as image:
        image.load()
        return image.format, image.mode, image.size, image.tobytes()


@pytest.mark.parametrize("name", IMAGES)
def test_pillow_decodes_the_pixels_exactly(name):
    result = IMAGES[name]
    png = result.to_png()
    assert decode(png) == ("PNG", "RGBA", (result.width, result.height), result.data())
    with Image.open(io.BytesIO(png)) as image:
        image.verify()  # every chunk's CRC
    assert png == result.to_png(compress_level=6)


def test_the_images_above_are_not_all_blank():
    assert not any(IMAGES["empty text"].data()) and not any(IMAGES["1x1 blank"].data())
    assert all(any(IMAGES[n].data()) for n in ("1x1", "chat line", "wrapped block", "one column", "noise"))


@pytest.mark.parametrize("level", range(10))
def test_every_level_round_trips(level):
    for name in ("wrapped block", "noise"):
        result = IMAGES[name]
        assert decode(result.to_png(compress_level=level))[3] == result.data()


def test_levels_trade_size():
    result = IMAGES["wrapped block"]
    sizes = [len(result.to_png(compress_level=level)) for level in (0, 1, 9)]
    assert sizes[0] > len(result.data()) > sizes[1] >= sizes[2]


@pytest.mark.parametrize("level", [-1, 10, 2**70, -(2**70)])
def test_levels_outside_0_to_9_are_refused(level):
    with pytest.raises(ValueError, match="^RenderResult.to_png\\(\\): compress_level must be between 0 and 9$"):
        IMAGES["1x1"].to_png(compress_level=level)


def test_the_level_is_a_keyword_only_integer():
    with pytest.raises(TypeError, match="positional argument"):
        IMAGES["1x1"].to_png(6)
    for wrong in ("6", 6.0, None):
        with pytest.raises(TypeError):
            IMAGES["1x1"].to_png(compress_level=wrong)
    with pytest.raises(TypeError, match="unexpected keyword argument 'level'"):
        IMAGES["1x1"].to_png(level=6)


@pytest.mark.parametrize("width,height", [(0, 0), (0, 5), (5, 0)])
def test_images_without_pixels_have_no_png(width, height):
    result = rubric.render(FS, rubric.Rubric.parse("x"), width, height, rubric.LayoutOptions(8))
    with pytest.raises(ValueError, match=f"^RenderResult.to_png\\(\\): a PNG image is 1 to 2147483647 pixels on "
                                         f"each side, not {width} x {height}$"):
        result.to_png()
