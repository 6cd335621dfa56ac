// The game's font model from Python: GameFonts, measuring in game pixels.
#include "game_fonts.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "system/game_fonts.hpp"
#include "text_classes.hpp"

using rubric::GameFonts;

KIT_CLASS(GameFonts, "GameFonts");

namespace rubric::bindings {
namespace {

// A Rubric, or a str read as the game reads it: with its `§` codes.
struct GameText {
    std::optional<Rubric> parsed;
    const Rubric* text;

    explicit GameText(const RubricOrStr& arg) {
        if (const auto* r = std::get_if<0>(&arg)) {
            text = &r->get();
        } else {
            parsed = rubric::parse(std::get<1>(arg));
            text = &*parsed;
        }
    }
};

std::uint64_t game_width(const GameFonts& fonts, RubricOrStr text) { return fonts.width(*GameText(text).text); }

std::vector<Rubric> game_wrap(const GameFonts& fonts, RubricOrStr text, std::uint32_t width) {
    return fonts.wrap(*GameText(text).text, width);
}

Rubric game_pad(const GameFonts& fonts, RubricOrStr text, std::uint32_t width, std::string_view align) {
    rubric::GameAlign a;
    if (align == "left") a = rubric::GameAlign::Left;
    else if (align == "center") a = rubric::GameAlign::Center;
    else if (align == "right") a = rubric::GameAlign::Right;
    else throw kit::ValueError("GameFonts.pad(): align must be 'left', 'center' or 'right', not '" + std::string(align) + "'");
    if (width > GameFonts::kMaxPadWidth)
        throw kit::ValueError("GameFonts.pad(): width must be at most " + std::to_string(GameFonts::kMaxPadWidth));
    return fonts.pad(*GameText(text).text, width, a);
}

std::string game_repr(const GameFonts& fonts) {
    return fonts.is_legacy() ? "GameFonts.legacy()" : "GameFonts.modern()";
}

std::tuple<bool> game_state(const GameFonts& fonts) { return {fonts.is_legacy()}; }
GameFonts game_from_state(bool legacy) { return legacy ? GameFonts::legacy() : GameFonts::modern(); }

PyMethodDef game_methods[] = {
    kit::def<"GameFonts.modern()", &GameFonts::modern>(),
    kit::def<"GameFonts.legacy()", &GameFonts::legacy>(),
    kit::def<"GameFonts.width($self, text)", &game_width>(),
    kit::def<"GameFonts.wrap($self, text, width)", &game_wrap>(),
    kit::def<"GameFonts.pad($self, text, width, *, align='center')", &game_pad>(),
    kit::reduce<&game_state, &game_from_state>(),
    kit::kEndMethods,
};

}  // namespace

bool register_game_fonts(PyObject* m) {
    return kit::add_class<GameFonts>(m, {.methods = game_methods, .slots = {kit::repr<&game_repr>()}});
}

}  // namespace rubric::bindings
