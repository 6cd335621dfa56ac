// Tests of the core that Python cannot reach: font loading failures and
// retries, failed allocations at every point of a first load and render,
// threads racing on one font system, the glyph cache, the layout engine's
// placements read directly, building and reading Rubrics span by span, PNG
// files read back by the fuzz targets' reference reader, and the pictures'
// margins and limits where the bindings never take them.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "fault.hpp"
#include "layout/layout.hpp"
#include "reference_png.hpp"
#include "render/png.hpp"
#include "render/presets.hpp"
#include "render/render.hpp"
#include "system/font_system.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace rubric::tests {
// Exercises the core in one process and turns the result into an exit status: main calls the test
// functions one after another, their CHECKs add to shared counters of passes and failures, and a
// single failure makes the program return 1. The global allocation operators are replaced so that
// an armed countdown can make one chosen allocation fail, and forked children use it to fail a
// font load or a render at one point after another. Those children inherit the memory of the
// parent, so that test has to run before anything here loads a font. The other tests mostly
// compare two routes to the same answer, such as a cached and an uncached render, a part and the
// whole, or a fast row blend and its general formula.
int run_component_tests();
}

namespace {

using namespace rubric;

// A counting allocator shared by operator new and FreeType's memory: when
// armed with n, the n-th allocation from then on fails (once).
std::atomic<long> allocations_left{-1};

// The countdown starts at zero: armed with 2, two allocations pass (2 to 1, 1 to 0) and the third
// takes 0 to -1 and is refused. From then on the value is negative and everything passes, so a run
// sees a single failure.
bool may_allocate() noexcept {
    long left = allocations_left.load(std::memory_order_relaxed);
    while (left >= 0) {
        // A failed exchange reloads the current value into left, so the loop tests the sign again
        // before it retries. Two threads therefore cannot both take the step from 0 to -1, and the
        // counter does not go below -1.
        if (allocations_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left != 0;
    }
    return true;
}

}  // namespace

// Containers, strings and smart pointers that use the default allocator end up here, which puts
// their allocations in the countdown without any change to the code under test.
void* operator new(std::size_t n) {
    if (!may_allocate()) throw std::bad_alloc();
    // malloc(0) may return null, which would look like a failure; asking for one byte gives a
    // zero-sized request a real address.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Forwards instead of asking the gate itself, so an array allocation counts once.
void* operator new[](std::size_t n) { return operator new(n); }
// Must not throw, so the injected failure shows up as a null pointer instead of bad_alloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return may_allocate() ? std::malloc(n ? n : 1) : nullptr;
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// The replaced operator new takes its memory from malloc, so the matching deletes must give it
// back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The 64-bit FNV-1a hash: xor in a byte, then multiply modulo 2^64. Byte order matters, so the
// same pixels in other places give another hash; an empty span gives the starting constant.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

RenderResult render_text(const FontSystem& fs, const Rubric& text, std::uint32_t w, std::uint32_t h,
                         const LayoutParams& params) {
    // The renderer draws straight into the buffer of this image, so the image has to outlive it.
    RenderResult image = RenderResult::allocate(w, h);
    SoftwareRenderer renderer(fs, image.pixels(), w, h);
    TextRenderContext(fs).render(renderer, text, params, 0.0f, 0.0f);
    return image;
}

// What each scenario makes of a new font system: a number that says it was
// done right (a measure, or a hash of the pixels).
std::uint64_t run_scenario(int scenario) {
    // A new system for each call, so its styles and glyph cache start empty. The family fonts are
    // shared by the whole process and do not start again, which is why the callers run the
    // scenarios in child processes.
    const FontSystem fs = FontSystem::modern();
    switch (scenario) {
        case 0:  // a first load
            // Scaling by 1024 keeps ten binary digits of the fraction in the integer: a width of
            // 9.5 would become 9728.
            return static_cast<std::uint64_t>(fs.measure_char(U'A', FontStyle::Bold, 16.0f) * 1024);
        case 1: {  // a first render: two styles, shadows, a glyph larger than the image
            LayoutParams p;
            p.size = 16.0f;
            p.shadow = true;
            const std::uint64_t line = fnv1a(render_text(fs, parse("§6<Steve> §fhey §lnether§r!"), 96, 20, p).pixels());
            p.size = 90.0f;
            // The multiplication binds before the xor. Without the factor, two equal hashes would
            // cancel to 0, the value the caller takes for a failed run.
            return line ^ fnv1a(render_text(fs, parse("W"), 24, 24, p).pixels()) * 3;
        }
        case 2:  // a first family render
            return fnv1a(render_family(fs, "Fire aspect II", 96, 16, 16.0f, FontFamily::Enchanting).pixels());
        default: {  // first pictures: a tooltip and a server entry in margins over a background, a family line
            const Rgba backdrop{0, 0, 0, 0x90};
            ServerEntry entry;
            entry.name = parse("§lA Server");
            entry.motd = parse("§aWelcome!\nSurvival");
            entry.online = 12, entry.max = 100, entry.ping_ms = 80;
            const std::optional<RenderResult> tip =
                render_tooltip(fs, parse("§bSword\n§9Sharpness V"), 2, 4, backdrop);
            const std::optional<RenderResult> row = render_server_entry(fs, entry, 1, 4, backdrop);
            const std::optional<RenderResult> line =
                render_family_fit(fs, "Fire aspect II", 16.0f, FontFamily::Illager, 4, backdrop, kMaxPresetPixels);
            // A refused picture ends the scenario with 1, before any empty optional is
            // dereferenced.
            if (!tip || !row || !line) return 1;
            // Different odd factors keep the three hashes apart, so swapping two pictures or
            // drawing the same one twice changes the sum.
            return fnv1a(tip->pixels()) ^ fnv1a(row->pixels()) * 3 ^ fnv1a(line->pixels()) * 5;
        }
    }
}
constexpr int kScenarios = 4;

// Runs `scenario` in a child process (so that nothing the process keeps, such
// as the family fonts, is loaded beforehand) with allocation n failing, then
// again with nothing failing. The child's answer: 0 the injected failure gave
// the right result or bad_alloc and the next run the right result, 1 the
// failure was never reached, 2 anything else.
int child_outcome(int scenario, long n, std::uint64_t expected) {
    // The child gets a copy of the memory of this process, so whatever it loads, caches or leaves
    // half done after a failure is gone when it exits.
    const pid_t pid = fork();
    if (pid == 0) {
        // Sends FreeType's own allocations through the same countdown, so n counts both kinds in
        // the order they happen.
        set_freetype_allocation_gate(&may_allocate);
        int code = 0;
        // Armed as late as possible, so that n counts the allocations of the scenario and not the
        // setup before it.
        allocations_left = n;
        try {
            // A wrong number without an exception means the failure was swallowed and spoiled the
            // result. A bad_alloc leaves code at 0, which is the accepted way to fail.
            if (run_scenario(scenario) != expected) code = 2;
        } catch (const std::bad_alloc&) {
        } catch (...) {
            code = 2;
        }
        // The counter is below zero just when allocation n was asked for. This has to be read
        // before the next line, which sets -1 itself.
        const bool reached = allocations_left.load() < 0;
        // A negative counter lets everything pass, so the second run is free of injected failures.
        allocations_left = -1;
        // Only a run that went right may report that n was not reached; a wrong result keeps its
        // 2.
        if (code == 0 && !reached) code = 1;
        try {
            // The second run shares the process with the failed one, so a font or cache entry left
            // half built would show here as a wrong number or an exception.
            if (run_scenario(scenario) != expected) code = 2;
        } catch (...) {
            code = 2;
        }
        // Leaves without static destructors, exit handlers or a flush of stdio. A normal exit
        // would print a second time whatever output the parent had buffered at the fork.
        std::_Exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal, for example by a null pointer after the failed allocation, has
    // no exit code and gives 3, which the caller counts as bad.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// Works out the right answer in a child as well, so that the parent still has no font loaded when
// it forks the children that are made to fail. The eight bytes come back through a pipe, and 0
// stands for any failure on the way.
std::uint64_t expected_in_child(int scenario) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        const std::uint64_t v = run_scenario(scenario);
        std::_Exit(write(fds[1], &v, sizeof v) == sizeof v ? 0 : 1);
    }
    std::uint64_t v = 0;
    // A short read means that no complete number came back; it turns into 0, which the caller's
    // check rejects.
    if (read(fds[0], &v, sizeof v) != sizeof v) v = 0;
    close(fds[0]);
    close(fds[1]);
    waitpid(pid, nullptr, 0);
    return v;
}

void every_failed_allocation_is_bad_alloc_and_the_next_call_draws() {
    for (int scenario = 0; scenario < kScenarios; ++scenario) {
        const std::uint64_t expected = expected_in_child(scenario);
        CHECK(expected != 0);
        long points = 0, bad = 0;
        // Allocation n fails in a process of its own, with n counting up from 0 until a run
        // finishes without reaching it. The upper bound keeps the loop finite if that never
        // happens.
        for (long n = 0; n < 100000; ++n) {
            const int outcome = child_outcome(scenario, n, expected);
            // Outcome 1 means that n lies past the last allocation of the scenario, so points then
            // equals the number of allocations tried.
            if (outcome == 1) break;
            ++points;
            if (outcome != 0) {
                ++bad;
                std::printf("scenario %d: failing allocation %ld gives outcome %d\n", scenario, n, outcome);
            }
        }
        std::printf("scenario %d: %ld allocations failed one at a time\n", scenario, points);
        // The lower bound on points catches a countdown that is not wired in: the first child
        // would then answer 1, and a loop that tested nothing would pass.
        CHECK(points > 20 && bad == 0);
    }
}

void font_slot_reports_failures_and_retries() {
    const std::uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't', 0, 0, 0, 0, 0, 0};
    FontSlot slot;
    // The second attempt shows that a failure is not remembered: the slot tries the bytes again,
    // reports the same message and still counts as empty.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string message;
        try {
            slot.get(garbage, 0, "Failed to load font");
        } catch (const Fault& f) {
            message = f.what();
        }
        CHECK(message == "Failed to load font: \"not a TrueType font\"");
        CHECK(!slot.is_loaded());
    }
    // The slot that has refused twice must accept a good font now. The prefix in the message plays
    // no part when loading succeeds.
    const Font& font = slot.get(embedded_font(FontFile::Illager), 0, "Failed to load illager font");
    CHECK(slot.is_loaded());
    CHECK(&slot.get(garbage, 0, "unused") == &font);  // loaded once, never again
    // Confirms that the font in the slot came from the embedded bytes and not from either garbage
    // call.
    CHECK(font.units_per_em() == 1200.0f);
}

void damaged_fonts_are_refused_without_reading_out_of_bounds() {
    const auto whole = embedded_font(FontFile::Enchanting);
    int refused = 0;
    // Cuts the font at 0, 7, 14 bytes and so on, so the end falls inside headers, tables and glyph
    // data alike.
    for (std::size_t n = 0; n < whole.size(); n += 7) {
        std::string why;
        auto font = Font::load(whole.first(n), 0, why);
        // A refusal counts only when it comes with a reason. Not every cut has to be refused, as
        // some shortened files may still load, so the check below asks for more than zero.
        refused += font == nullptr && !why.empty();
    }
    CHECK(refused > 0);
    std::string why;
    // The regular file holds two faces, 0 and 1, so index 2 is the first one out of range and
    // index 1 must still load.
    CHECK(Font::load(embedded_font(FontFile::Regular), 2, why) == nullptr && why == "face index out of range");
    CHECK(Font::load(embedded_font(FontFile::Regular), 1, why) != nullptr);
}

void font_systems_load_lazily() {
    const FontSystem fs = FontSystem::legacy();
    CHECK(!fs.is_loaded(FontStyle::Regular));
    // A space advances 0.4 of the size in any style: 3 × 0.4 × 10 = 12. No font is needed for
    // that, so the regular face stays unloaded.
    CHECK(fs.measure_text("   ", 10.0f) == 12.0f);
    CHECK(!fs.is_loaded(FontStyle::Regular));
    // One game pixel at size 16 is 16 / 12 = 1.3333, and a bold A advances seven of them: 9.3333.
    // The exact float is compared, so a change in the order of the arithmetic would show.
    CHECK(fs.measure_char(U'A', FontStyle::Bold, 16.0f) == 9.333333969116211f);
    CHECK(fs.is_loaded(FontStyle::Bold) && !fs.is_loaded(FontStyle::Regular) && !fs.is_loaded(FontStyle::Italic));
    // An italic A advances six game pixels, 6 × 16 / 12 = 8, one less than the bold one.
    CHECK(fs.measure_char(U'A', FontStyle::Italic, 16.0f) == 8.0f);
    // The Minecraft family is the regular style of the same system, compared by address, so the
    // font is not loaded twice.
    CHECK(&fs.font_for_family(FontFamily::Minecraft) == &fs.font_for_style(FontStyle::Regular));
    const FontSystem other = FontSystem::modern();
    // The two special family fonts belong to the process and not to a system: a legacy and a
    // modern system hand out the same object.
    CHECK(&other.font_for_family(FontFamily::Enchanting) == &fs.font_for_family(FontFamily::Enchanting));
    CHECK(&other.font_for_family(FontFamily::Illager) == &fs.font_for_family(FontFamily::Illager));
    // A value outside the enumeration falls through to the Illager font instead of failing.
    CHECK(&other.font_for_family(static_cast<FontFamily>(7)) == &fs.font_for_family(FontFamily::Illager));
}

void rasterize_edges() {
    const FontSystem fs = FontSystem::modern();
    // Sizes that cannot be drawn give an empty bitmap with no advance rather than an error. NaN
    // compares false with everything, so a plain test for size <= 0 would let it through.
    for (float size : {0.0f, -12.0f, NAN, INFINITY}) {
        const GlyphBitmap b = fs.rasterize(U'A', FontStyle::Regular, size);
        CHECK(b.width == 0 && b.height == 0 && b.xmin == 0 && b.ymin == 0 && b.advance == 0.0f && b.coverage.empty());
    }
    // At 12 pixels per em an upright art glyph is crisp: 5 × 7 pixels of ink for A.
    const GlyphBitmap a = fs.rasterize(U'A', FontStyle::Regular, 12.0f);
    // At this size one game pixel is one image pixel: five of ink and one of gap make the advance
    // of 6.
    CHECK(a.width == 5 && a.height == 7 && a.xmin == 0 && a.ymin == 0 && a.advance == 6.0f);
    bool crisp = true;
    // Edges that fall on whole pixels leave no partial coverage, so any value between 0 and 255
    // means that the outline is shifted or scaled off the grid.
    for (std::uint8_t c : a.coverage) crisp = crisp && (c == 0 || c == 255);
    CHECK(crisp);
    // A part of the box renders exactly the same pixels as the whole bitmap.
    const Font& font = fs.font_for_style(FontStyle::Italic);
    const GlyphIndex g = font.glyph_index(U'W');
    const GlyphBitmap whole = font.rasterize(g, 37.5f);
    // The box is left, bottom, right, top with y pointing up, so this part is 11 - 3 = 8 wide and
    // 9 - 2 = 7 high.
    const PixelBox part{whole.xmin + 3, whole.ymin + 2, whole.xmin + 11, whole.ymin + 9};
    const GlyphBitmap piece = font.rasterize(g, 37.5f, &part);
    CHECK(piece.width == 8 && piece.height == 7 && piece.xmin == part.left && piece.ymin == part.bottom);
    // Starting from the width check keeps the loops from indexing a piece of another shape.
    bool same = piece.width == 8;
    for (std::uint32_t r = 0; same && r < piece.height; ++r)
        for (std::uint32_t c = 0; c < piece.width; ++c) {
            // Rows are stored from the top while the box counts from the bottom, so the row is
            // found from the lower edge. With whole.height H, the last row of the piece (r = 6) is
            // row H - 1 - 2 - 0 = H - 3, and the first (r = 0) is H - 9.
            const std::uint32_t wr = whole.height - 1 - static_cast<std::uint32_t>(part.bottom - whole.ymin) -
                                     (piece.height - 1 - r);
            same = same && piece.coverage[r * piece.width + c] == whole.coverage[wr * whole.width + c + 3];
        }
    CHECK(same);
}

void threads_share_one_font_system() {
    const FontSystem fs = FontSystem::modern();  // nothing loaded: the threads race to load
    // The references come from other font systems, so that fs itself is still empty when the
    // threads start.
    const GlyphBitmap reference = FontSystem::modern().rasterize(U'\u4e2d', FontStyle::BoldItalic, 24.0f);
    LayoutParams p;
    p.size = 16.0f;
    p.shadow = true;
    const Rubric line = parse("§6<Steve> §fhey, who is up for the §lnether§r?!! \u4e2d\u6587");
    const std::uint64_t drawn = fnv1a(render_text(FontSystem::modern(), line, 256, 20, p).pixels());
    fs.glyph_cache().set_budget(4096);  // entries come and go while the threads draw
    // The threads only add to this counter, and the one CHECK runs after they have finished.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Each pass draws, rasterizes and measures, so that loading, cache lookups and
                // evictions of different threads overlap.
                if (fnv1a(render_text(fs, line, 256, 20, p).pixels()) != drawn) ++mismatches;
                const GlyphBitmap b = fs.rasterize(U'\u4e2d', FontStyle::BoldItalic, 24.0f);
                if (b.coverage != reference.coverage || b.width != reference.width) ++mismatches;
                if (fs.measure_text("Hello", 16.0f) != 32.0f) ++mismatches;
                if (fs.measure_text_family("abc", FontFamily::Enchanting, 16.0f) != 20.0f) ++mismatches;
            }
        });
    // The threads hold references to fs, p, line and the counter, so they have to end before the
    // counter is read and before these locals go away.
    for (auto& t : threads) t.join();
    CHECK(mismatches == 0);
}

void layout_places_words_lines_and_shadows() {
    const FontSystem fs = FontSystem::modern();
    const LayoutEngine engine(fs);
    LayoutParams p;
    p.size = 12.0f;
    // Zero is a real limit and not "no limit": nothing fits, so each character goes on a line of
    // its own.
    p.max_width = 0.0f;
    const TextLayout four = engine.layout_at(parse("ab cd"), p, 0.0f, 0.0f);
    CHECK(four.glyphs.size() == 4);  // the space that starts a line is dropped
    std::vector<float> ys;
    bool at_left = true;
    for (const PlacedGlyph& g : four.glyphs) {
        ys.push_back(g.y);
        at_left = at_left && g.x == 0.0f;
    }
    CHECK(at_left);
    // The first baseline lies 0.75 × 12 = 9 below the top, and each line follows 12 - 1 = 11
    // further down.
    CHECK(ys == (std::vector<float>{9.0f, 20.0f, 31.0f, 42.0f}));
    // Neighbouring lines overlap by one pixel at this size: 4 × 12 - 3 = 45. The width is that of
    // the widest line, a single letter of 6.
    CHECK(four.height == 4 * 12.0f + 3 * -1.0f && four.width == 6.0f);

    // An unset width, unlike 0, turns wrapping off, so only the line break in the text starts a
    // new line.
    p.max_width.reset();
    p.shadow = true;
    p.align = Align::Right;
    const TextLayout shadowed = engine.layout_at(parse("§cA§r\nAA"), p, 10.0f, 5.0f);
    // Three letters with a shadow for each make six entries; the second line, AA, sets the width
    // at 2 × 6 = 12.
    CHECK(shadowed.glyphs.size() == 6 && shadowed.width == 12.0f);
    // A shadow comes directly before its own glyph, so the even entries are shadows and the odd
    // ones the letters drawn over them.
    const PlacedGlyph& s = shadowed.glyphs[0];
    const PlacedGlyph& g = shadowed.glyphs[1];
    CHECK(s.is_shadow && !g.is_shadow && s.ch == U'A' && g.color == TextColor(NamedColor::Red));
    CHECK(g.x == 16.0f && g.y == 14.0f);  // right-aligned: (10 + 12) - 6; baseline 5 + 0.75 × 12
    // The shadow is offset by a twelfth of the size both ways, one pixel here. The sum is written
    // in the same order as the layout does it, because the floats are compared exactly.
    CHECK(s.x == 12.0f * 0.083333336f + 16.0f && s.y == 12.0f * 0.083333336f + 14.0f);
    CHECK(shadowed.glyphs[3].color == TextColor(NamedColor::White));  // a span without colour

    LayoutParams empty;
    empty.size = 16.0f;
    const TextLayout none = engine.layout_at(Rubric{}, empty, 0.0f, 0.0f);
    // Empty text still takes up one line: no glyphs and no width, but the full line height of 16.
    CHECK(none.glyphs.empty() && none.width == 0.0f && none.height == 16.0f);

    LayoutParams odd;
    odd.size = 16.0f;
    // A NaN limit must behave like no limit, and must not reach the positions of the glyphs.
    odd.max_width = NAN;
    const TextLayout one = engine.layout_at(parse("aa bb cc"), odd, 0.0f, 0.0f);
    bool one_line = true;
    // On a single line at size 16 the baseline is 0.75 × 16 = 12 for every glyph.
    for (const PlacedGlyph& pg : one.glyphs) one_line = one_line && pg.y == 12.0f && !std::isnan(pg.x);
    // Eight entries for six letters: spaces inside a line are placed like letters, unlike the one
    // that starts a line.
    CHECK(one_line && one.glyphs.size() == 8);
}

void layout_takes_a_baseline_and_line_feeds_as_told() {
    // As the family line is laid out: its own baseline, and a line feed
    // skipped like every other control, so the text stays one line.
    const FontSystem fs = FontSystem::modern();
    LayoutParams p;
    p.size = 12.0f;
    p.ascent = 5.5f;
    p.line_feeds = false;
    const TextLayout flat = LayoutEngine(fs).layout_at(parse("A\nA"), p, 1.0f, 2.0f);
    CHECK(flat.glyphs.size() == 2 && flat.height == 12.0f && flat.width == 12.0f);
    CHECK(flat.glyphs[0].y == 7.5f && flat.glyphs[1].y == 7.5f && flat.glyphs[1].x == 7.0f);
}

// One span per (text, font name, style, shadow colour), no colour.
struct AttributedSpan {
    const char* text;
    std::optional<std::string> font;
    Style style{};
    std::optional<ShadowColor> shadow_color{};
};
Rubric attributed(std::initializer_list<AttributedSpan> spans) {
    RubricBuilder b;
    for (const AttributedSpan& s : spans) {
        // A span gets an attributes object even when both fields are unset, so the tests also
        // cover attributes that say nothing.
        auto attributes = std::make_shared<SpanAttributes>();
        attributes->font = s.font;
        attributes->shadow_color = s.shadow_color;
        b.append(s.text, std::nullopt, s.style, std::move(attributes));
    }
    // build can take over the buffers of the builder, so it is called on an rvalue and the builder
    // is not used again.
    return std::move(b).build();
}

void span_fonts_choose_the_family_font() {
    struct Name {
        std::string_view name;
        FontFamily family;
    };
    const Name names[] = {
        {"minecraft:alt", FontFamily::Enchanting}, {"alt", FontFamily::Enchanting},
        {"minecraft:illageralt", FontFamily::Illager}, {"illageralt", FontFamily::Illager},
        {"minecraft:default", FontFamily::Minecraft}, {"", FontFamily::Minecraft},
        {"minecraft:uniform", FontFamily::Minecraft}, {"Minecraft:alt", FontFamily::Minecraft},
        {"minecraft:ALT", FontFamily::Minecraft}, {"minecraft:alt ", FontFamily::Minecraft},
        {"other:alt", FontFamily::Minecraft}, {"minecraft:", FontFamily::Minecraft},
        {"minecraft:minecraft:alt", FontFamily::Minecraft},
    };
    // Names match exactly, case and spaces included, with one optional "minecraft:" in front.
    // Anything else, a doubled prefix or another namespace too, falls back to the Minecraft
    // family.
    for (const Name& n : names) CHECK(family_of_font(n.name) == n.family);
    CHECK(family_of_span(nullptr) == FontFamily::Minecraft);

    // Each character is placed in its span's font; a bold one in a family
    // font twice, the copy one game pixel to the right, its advance one game
    // pixel wider. Spaces have none, and advance as in every font.
    const FontSystem fs = FontSystem::modern();
    const Font& enchanting = fs.font_for_family(FontFamily::Enchanting);
    const Font& illager = fs.font_for_family(FontFamily::Illager);
    Style bold;
    bold.bold = true;
    // A different width, family or weight in neighbouring spans, so an attribute that leaks into
    // the next span shows up as a wrong font or position.
    const Rubric text = attributed({{"ab", "minecraft:alt"}, {"c d", "minecraft:illageralt", bold},
                                    {"e", "minecraft:default", bold}, {"f", std::nullopt}, {"g", "minecraft:uniform"}});
    LayoutParams p;
    p.size = 16.0f;
    const TextLayout laid = LayoutEngine(fs).layout_at(text, p, 0.0f, 0.0f);
    // In order: a, b; c, its copy, the space, d, its copy; then e, f and g. The space has no font,
    // and e is bold through the bold face of the Minecraft family, so it needs no copy.
    const Font* want[] = {&enchanting, &enchanting, &illager, &illager, nullptr, &illager, &illager,
                          &fs.font_for_style(FontStyle::Bold), &fs.font_for_style(FontStyle::Regular),
                          &fs.font_for_style(FontStyle::Regular)};
    const bool copy[] = {false, false, false, true, false, false, true, false, false, false};
    CHECK(laid.glyphs.size() == std::size(want));
    // One game pixel at this size, 1.3333: both the offset of a bold copy and the extra advance of
    // a bold letter in a family font.
    const float unit = 16.0f / 12.0f;
    float pen = 0.0f, last = 0.0f;
    bool fonts_right = true, advances_right = true;
    // Bounded by both sizes, because a failed count check does not stop the test and the arrays
    // must not be read past their ends.
    for (std::size_t i = 0; i < laid.glyphs.size() && i < std::size(want); ++i) {
        const PlacedGlyph& g = laid.glyphs[i];
        fonts_right = fonts_right && g.font == want[i];
        float advance = g.font ? g.font->advance(g.font->glyph_index(g.ch), 16.0f) : 16.0f * 0.4f;
        // Every glyph from the Illager font in this text is bold, so the font alone tells which
        // advances are wider.
        if (g.font == &illager) advance += unit;
        // A copy is measured from the x of its original, kept in last, since pen has already moved
        // on past the letter.
        advances_right = advances_right && g.x == (copy[i] ? last + unit : pen) && g.advance == advance;
        // A copy takes no room of its own; letting it move the pen would push everything after it
        // to the right.
        if (copy[i]) continue;
        last = pen;
        pen += advance;
    }
    CHECK(fonts_right && advances_right);
    // Measuring agrees with placing, and with each family's own measure.
    CHECK(laid.width == pen && fs.measure_rubric(text, 16.0f) == pen);
    // Ten letters, each one pixel wider at size 12 because they are bold, add 10; the space
    // between the words adds nothing.
    CHECK(fs.measure_rubric(attributed({{"fire aspect", "minecraft:alt", bold}}), 12.0f) ==
          fs.measure_text_family("fire aspect", FontFamily::Enchanting, 12.0f) + 10.0f);
    // Guards the checks above against a span font that has no effect: the same word must differ in
    // width between the two families.
    CHECK(fs.measure_rubric(attributed({{"cold", "minecraft:alt"}}), 12.0f) !=
          fs.measure_rubric(attributed({{"cold", "minecraft:default"}}), 12.0f));
}

void span_shadow_colors_replace_the_computed_one() {
    PlacedGlyph g{U'A', TextColor(NamedColor::Gold), 0.0f, 0.0f, 12.0f, false, FontStyle::Regular};
    const auto same = [](Rgba a, Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; };
    CHECK(same(draw_color(g), {255, 170, 0, 255}));
    g.is_shadow = true;
    // The computed shadow is a quarter of each channel, rounded down: 255 to 63, 170 to 42, 0 to
    // 0. The alpha stays at 255.
    CHECK(same(draw_color(g), {63, 42, 0, 255}));
    g.shadow_color = ShadowColor{1, 2, 3, 4};
    // An explicit shadow colour is used as it is, its own alpha included, and is not darkened to a
    // quarter.
    CHECK(same(draw_color(g), {1, 2, 3, 4}));
    g.is_shadow = false;
    CHECK(same(draw_color(g), {255, 170, 0, 255}));  // the glyph itself keeps its colour

    // Layout hands each span's shadow colour to its glyphs and their copies.
    const FontSystem fs = FontSystem::modern();
    LayoutParams p;
    p.size = 12.0f;
    p.shadow = true;
    const Rubric text = attributed({{"a b", std::nullopt, {}, ShadowColor{9, 8, 7, 6}}, {"c", std::nullopt}});
    const TextLayout laid = LayoutEngine(fs).layout_at(text, p, 0.0f, 0.0f);
    // Four characters, the space among them, each with a shadow, make eight entries. The first six
    // belong to "a b" and the last two to c, which has no shadow colour.
    CHECK(laid.glyphs.size() == 8);
    bool carried = true;
    for (std::size_t i = 0; i < laid.glyphs.size(); ++i)
        carried = carried && laid.glyphs[i].shadow_color == (i < 6 ? std::optional(ShadowColor{9, 8, 7, 6}) : std::nullopt);
    CHECK(carried);

    // A transparent shadow inks nothing, and is not measured: the image is
    // the one without shadows, decorations included.
    const Rubric hidden = attributed({{"Hidden shadow", std::nullopt, {}, ShadowColor{255, 0, 0, 0}}});
    Style underlined;
    underlined.underlined = true;
    const Rubric hidden_underlined =
        attributed({{"and underlined", std::nullopt, underlined, ShadowColor{255, 0, 0, 0}}});
    p.decorations = true;
    // Copied after decorations is set, so the two parameter sets differ in the shadow alone.
    LayoutParams plain = p;
    plain.shadow = false;
    for (const Rubric* r : {&hidden, &hidden_underlined}) {
        // The width must also be above zero, or two empty measures would agree and prove nothing.
        const InkSize with = measure_layout(fs, *r, p), without = measure_layout(fs, *r, plain);
        CHECK(with.width == without.width && with.height == without.height && with.width > 0);
        const RenderResult a = render_text(fs, *r, 120, 20, p), b = render_text(fs, *r, 120, 20, plain);
        CHECK(std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin(), b.pixels().end()));
    }
}

void blending_and_truncation() {
    std::uint8_t p[4] = {0, 0, 0, 0};
    blend_pixel(p, {255, 255, 255, 255}, 128);
    blend_pixel(p, {255, 255, 255, 255}, 128);
    // The second layer covers 128 / 255 of what is still clear: 128 + 127 × 128 / 255 = 191.75,
    // stored as 191. White over white stays white, so the colours are not multiplied by alpha.
    CHECK(p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 191);
    std::uint8_t q[4] = {0, 0, 0, 0};
    blend_pixel(q, {63, 63, 63, 255}, 200);
    blend_pixel(q, {255, 255, 255, 255}, 100);
    // White at 100 over grey at 200: alpha is 100 + 200 × 155 / 255 = 221.6, stored as 221, and
    // the channel is (255 × 100 + 63 × 200 × 155 / 255) / 221.6 = 149.7, stored as 150. Alpha
    // rounds down here while the channel rounds to nearest.
    CHECK(q[0] == 150 && q[1] == 150 && q[2] == 150 && q[3] == 221);
    std::uint8_t r[4] = {9, 9, 9, 9};
    CHECK(!blend_pixel(r, {255, 0, 0, 0}, 255) && r[0] == 9);          // alpha 0 draws nothing
    // Alpha 1 at coverage 254 comes to less than one step and draws nothing. At 255 the pixel
    // counts as drawn, yet its alpha stays 9, because 9 + 246 / 255 is rounded down.
    CHECK(!blend_pixel(r, {255, 0, 0, 1}, 254) && blend_pixel(r, {255, 0, 0, 1}, 255) && r[3] == 9);
    CHECK(truncate_saturating(10.9f) == 10 && truncate_saturating(-0.5f) == 0 && truncate_saturating(NAN) == 0);
    // Converting a float outside the range of int is undefined in C++, so values past either end
    // must stop at the limit.
    CHECK(truncate_saturating(3e9f) == INT32_MAX && truncate_saturating(-3e9f) == INT32_MIN);
    // Names are matched with their case, and an unknown or empty one means left.
    CHECK(align_from_name("right") == Align::Right && align_from_name("center") == Align::Center &&
          align_from_name("Center") == Align::Left && align_from_name("") == Align::Left);
}

void cached_and_uncached_renders_are_identical() {
    const FontSystem cached = FontSystem::modern();
    const FontSystem uncached = FontSystem::modern();
    // A budget of zero keeps nothing, so this system rasterizes afresh and serves as the
    // reference.
    uncached.glyph_cache().set_budget(0);
    struct Case {
        const char* text;
        float size;
        std::uint32_t w, h;
        bool shadow;
        std::optional<float> max_width;
    };
    const Case cases[] = {
        {"§6<Steve> §fhey, who is up for the §lnether§r?!!", 16.0f, 512, 32, true, {}},
        {"§oitalic §lbold §r\u4e2d\u6587 wrapped text", 37.5f, 200, 300, false, 120.0f},
        {"WM", 300.0f, 64, 64, true, {}},  // larger than the image: drawn in parts
        {"aaaa", 16.0f, 8, 8, false, {}},
    };
    // The first round fills the cache and the second draws from it, so both the miss and the hit
    // are compared with the reference.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            LayoutParams p;
            p.size = c.size;
            p.shadow = c.shadow;
            p.max_width = c.max_width;
            const Rubric text = parse(c.text);
            const RenderResult a = render_text(cached, text, c.w, c.h, p);
            const RenderResult b = render_text(uncached, text, c.w, c.h, p);
            CHECK(std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin(), b.pixels().end()));
            const RenderResult fa = render_family(cached, c.text, c.w, c.h, c.size, FontFamily::Illager);
            const RenderResult fb = render_family(uncached, c.text, c.w, c.h, c.size, FontFamily::Illager);
            CHECK(std::equal(fa.pixels().begin(), fa.pixels().end(), fb.pixels().begin(), fb.pixels().end()));
        }
    // Shows that the comparison was a real one: one system did hold glyphs, and the other held
    // none.
    CHECK(cached.glyph_cache().bytes() > 0 && uncached.glyph_cache().bytes() == 0);

    // The budget holds however many distinct glyphs are drawn.
    const FontSystem small = FontSystem::modern();
    small.glyph_cache().set_budget(64 << 10);
    std::string many;
    for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) utf8::append(many, c);
    LayoutParams p;
    p.size = 24.0f;
    p.max_width = 1000.0f;
    render_text(small, parse(many), 1000, 4000, p);
    // A cache that stayed empty would keep within the budget too, so it must also hold something;
    // the upper limit is 65536 bytes.
    CHECK(small.glyph_cache().bytes() > 0 && small.glyph_cache().bytes() <= (64 << 10));
}

void family_renders_stop_at_the_right_edge() {
    // Whatever follows the characters that reach a 40 × 16 image changes no
    // pixel of it, and is not even loaded: nearly a million more distinct
    // characters leave the glyph cache nearly empty.
    const FontSystem fs = FontSystem::legacy();
    for (const FontFamily family : {FontFamily::Minecraft, FontFamily::Enchanting, FontFamily::Illager}) {
        const RenderResult whole = render_family(fs, "Fire aspect II", 200, 16, 16.0f, family);
        // Same text and height as the wide picture, so these 40 columns must equal its first 40.
        const RenderResult cut = render_family(fs, "Fire aspect II", 40, 16, 16.0f, family);
        std::string longer = "Fire aspect II";
        // 300 rounds of 3000 characters add 900,000 to the line, all of them past the right edge.
        for (int i = 0; i < 300; ++i)
            for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) utf8::append(longer, c);
        const RenderResult stopped = render_family(fs, longer, 40, 16, 16.0f, family);
        CHECK(std::equal(cut.pixels().begin(), cut.pixels().end(), stopped.pixels().begin(), stopped.pixels().end()));
        bool cropped = true, inked = false;
        for (std::size_t y = 0; y < 16; ++y)
            for (std::size_t b = 0; b < 40 * 4; ++b) {
                // The two images have rows of different length, 160 and 800 bytes, so the same
                // byte of a row is found with a different stride.
                cropped = cropped && cut.pixels()[y * 40 * 4 + b] == whole.pixels()[y * 200 * 4 + b];
                // Two blank images would match as well; some nonzero byte shows that text was
                // drawn.
                inked = inked || cut.pixels()[y * 40 * 4 + b] != 0;
            }
        CHECK(cropped && inked);
    }
    // Only the few glyphs at the start were prepared.
    CHECK(fs.glyph_cache().bytes() < 64 * 1024);
}

bool same_pixels(const RenderResult& a, const RenderResult& b) {
    // The sizes are compared first, because a 2 × 3 and a 3 × 2 image have the same number of
    // bytes and could otherwise pass as equal.
    return a.width() == b.width() && a.height() == b.height() &&
           std::equal(a.pixels().begin(), a.pixels().end(), b.pixels().begin(), b.pixels().end());
}

void pictures_refuse_what_the_bindings_never_ask_for() {
    const FontSystem fs = FontSystem::modern();
    // Scale 0, which Python refuses before asking.
    ServerEntry entry;
    entry.motd = parse("§aWelcome!");
    // Refused with and without margin and background, so the frame arguments do not open another
    // way to a picture.
    CHECK(!render_tooltip(fs, parse("x"), 0) && !render_tooltip(fs, parse("x"), 0, 4, Rgba{1, 2, 3, 4}));
    CHECK(!render_server_entry(fs, entry, 0));
    // A player count needs both numbers: one alone draws nothing.
    const std::optional<RenderResult> neither = render_server_entry(fs, entry, 1);
    entry.online = 12;
    const std::optional<RenderResult> online_only = render_server_entry(fs, entry, 1);
    entry.online.reset();
    entry.max = 100;
    const std::optional<RenderResult> max_only = render_server_entry(fs, entry, 1);
    CHECK(neither && online_only && max_only && same_pixels(*neither, *online_only) &&
          same_pixels(*neither, *max_only));
}

void frames_hold_their_limits() {
    RenderResult image = RenderResult::allocate(3, 2);
    // Byte 3 is the alpha of the top left pixel.
    image.pixels()[3] = 255;  // one opaque black pixel among clear ones
    // Neither margin nor background: the very image, not a copy.
    const std::uint8_t* buffer = image.pixels().data();
    std::optional<RenderResult> same = frame_image(std::move(image), 0, std::nullopt, 6);
    // The limit of 6 is exactly 3 × 2, and the same buffer address shows that the pixels were
    // moved through.
    CHECK(same && same->pixels().data() == buffer);
    // Exactly at the limit, and one pixel past it.
    const Rgba clear_red{255, 0, 0, 0};
    // A margin of 1 on each side makes 5 × 4 = 20 pixels, exactly the limit.
    std::optional<RenderResult> framed = frame_image(std::move(*same), 1, clear_red, 20);
    CHECK(framed && framed->width() == 5 && framed->height() == 4);
    // A clear pixel shows the background, colour and all; the opaque one covers it.
    using Pixel = std::array<std::uint8_t, 4>;
    // Reads one pixel of the framed image, whose rows are five pixels long.
    const auto px = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* p = framed->pixels().data() + (y * 5 + x) * 4;
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    // (0, 0) lies in the margin, and (2, 1) is the clear pixel (1, 0) of the source moved by the
    // margin.
    CHECK(px(0, 0) == (Pixel{255, 0, 0, 0}) && px(2, 1) == (Pixel{255, 0, 0, 0}));
    // The opaque source pixel (0, 0), moved by the margin of 1.
    CHECK(px(1, 1) == (Pixel{0, 0, 0, 255}));
    // The framed size of 20 is one above the limit of 19.
    CHECK(!frame_image(RenderResult::allocate(3, 2), 1, std::nullopt, 19));
    // Two margins of 2^31 and one pixel make a side of 2^32 + 1, which would wrap to 1 in 32 bits.
    // The pixel limit is set to its largest value, so it is the side itself that is refused.
    CHECK(!frame_image(RenderResult::allocate(1, 1), 1u << 31, std::nullopt, UINT64_MAX));  // a side past 2^32 - 1
    // A family line takes the same limit, margin included.
    const FontSystem fs = FontSystem::modern();
    const InkSize ink = measure_family(fs, "Fire aspect II", 16.0f, FontFamily::Enchanting);
    CHECK(ink.width > 0 && ink.height > 0);
    // A margin of 2 on each side adds 4 to width and height.
    const std::uint64_t exact = (ink.width + 4) * (ink.height + 4);
    const std::optional<RenderResult> fits =
        render_family_fit(fs, "Fire aspect II", 16.0f, FontFamily::Enchanting, 2, std::nullopt, exact);
    CHECK(fits && fits->width() == ink.width + 4 && fits->height() == ink.height + 4);
    // One pixel less than the framed size is refused, so the margin counts towards the limit.
    CHECK(!render_family_fit(fs, "Fire aspect II", 16.0f, FontFamily::Enchanting, 2, std::nullopt, exact - 1));
}

void glyph_boxes_lie_within_the_font_bounds() {
    // Drawing skips glyphs whose font-wide ink bounds miss the image: every
    // glyph of every embedded font must lie within them.
    const FontFile files[] = {FontFile::Regular, FontFile::Bold,       FontFile::Italic,
                              FontFile::BoldItalic, FontFile::Enchanting, FontFile::Illager};
    int outside = 0, fonts = 0;
    // The enumeration has to keep Enchanting and Illager last: the inner loop takes values from
    // Enchanting on as files with one face, the others as files with two.
    for (const FontFile file : files)
        for (int face = 0; face < (file >= FontFile::Enchanting ? 1 : 2); ++face) {
            std::string why;
            const auto font = Font::load(embedded_font(file), face, why);
            if (!font) continue;
            ++fonts;
            const FontUnits* ink = font->ink_bounds();
            // At this size the pixel box and the font's own bounds are in the same unit and
            // compare directly.
            const float size = font->units_per_em();  // one pixel per font unit
            for (std::size_t g = 0; g < font->glyph_count(); ++g) {
                const PixelBox box = font->pixel_box(static_cast<GlyphIndex>(g), size);
                // Glyphs without ink, such as a space, have no box that could lie outside.
                if (box.empty()) continue;
                // The bounds are stored as left, bottom, right, top.
                outside += box.left < ink[0] || box.right > ink[2] || box.bottom < ink[1] || box.top > ink[3];
            }
        }
    // Four files with two faces and two with one make 10. A face that failed to load was skipped
    // above, and this count turns that into a failure.
    CHECK(fonts == 10 && outside == 0);
}

void parts_wider_than_freetype_takes_are_tiled() {
    const FontSystem fs = FontSystem::modern();
    const Font& font = fs.font_for_style(FontStyle::Regular);
    // The full block is solid ink, so any gap or partly covered pixel inside its box comes from
    // the drawing.
    const GlyphIndex block = font.glyph_index(U'\u2588');
    const PixelBox box = font.pixel_box(block, 600000.0f);
    CHECK(box.width() > 140000);
    // The top two rows over 140000 columns: very wide, yet a small bitmap, because only the part
    // asked for is stored.
    const PixelBox strip{box.left, box.top - 2, box.left + 140000, box.top};
    const GlyphBitmap b = font.rasterize(block, 600000.0f, &strip);
    std::size_t inked = 0;
    for (std::uint8_t c : b.coverage) inked += c == 255;
    CHECK(b.width == 140000 && b.height == 2 && inked == 2 * 140000);

    // Across a seam between tiles the pixels are those of one narrower part.
    const Font& italic = fs.font_for_style(FontStyle::Italic);
    const GlyphIndex a = italic.glyph_index(U'A');
    const PixelBox ibox = italic.pixel_box(a, 700001.5f);
    const PixelBox wide{ibox.left, ibox.bottom + 1000, ibox.left + 140000, ibox.bottom + 1003};
    // Columns 65000 to 66000 of the wide part, same rows, small enough to be drawn in one go.
    const PixelBox narrow{ibox.left + 65000, ibox.bottom + 1000, ibox.left + 66000, ibox.bottom + 1003};
    // The narrow part starts at column 65000 of the wide one, so its column c is compared with
    // 65000 + c there.
    const GlyphBitmap w = italic.rasterize(a, 700001.5f, &wide), n = italic.rasterize(a, 700001.5f, &narrow);
    bool same = w.width == 140000 && n.width == 1000 && n.height == 3;
    for (std::uint32_t r = 0; same && r < 3; ++r)
        for (std::uint32_t c = 0; c < 1000; ++c) same = same && n.coverage[r * 1000 + c] == w.coverage[r * 140000 + 65000 + c];
    CHECK(same);
}

void png_files_read_back_to_their_pixels() {
    // Flat rows, horizontal and vertical ramps and noise: each filter wins somewhere.
    const std::uint32_t w = 37, h = 23;
    std::vector<std::uint8_t> pixels(w * h * 4);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < 4; ++c) {
                // Unsigned arithmetic wraps, so the noise is the same on every run and platform.
                seed = seed * 1103515245u + 12345u;
                const std::uint32_t band = y / 6;
                // Six rows to a band: 0 to 5 flat, 6 to 11 rising along x, 12 to 17 rising along
                // y, 18 to 22 noise. The noise takes the top byte, as the low bits of such a
                // generator repeat quickly.
                const std::uint32_t v = band == 0 ? 200 : band == 1 ? x * 7 + c : band == 2 ? y * 11 + c * x : seed >> 24;
                // Values past 255 wrap: at y = 17, x = 36, c = 3 the sum is 187 + 108 = 295 and
                // the byte 39.
                pixels[(y * w + x) * 4 + c] = static_cast<std::uint8_t>(v);
            }
    bool all_filters_seen = false;
    for (int level : {0, 1, 6, 9}) {
        const fuzz::DecodedPng png = fuzz::decode_png(encode_png(pixels, w, h, level));
        CHECK(png.ok && png.width == w && png.height == h && png.pixels == pixels);
        // Without compression a filter gains nothing, so every row must carry type 0.
        if (level == 0) CHECK(std::all_of(png.filters.begin(), png.filters.end(), [](auto f) { return f == 0; }));
        if (level == 6) {
            bool seen[5] = {};
            for (std::uint8_t f : png.filters) seen[f] = true;
            // Types 1, 2 and 4 are Sub, Up and Paeth. Type 3, Average, is not asked for, as this
            // image need not make it win a row.
            all_filters_seen = seen[1] && seen[2] && seen[4];
        }
    }
    CHECK(all_filters_seen);

    const std::vector<std::uint8_t> one = {1, 2, 3, 4};
    const fuzz::DecodedPng tiny = fuzz::decode_png(encode_png(one, 1, 1, 6));
    CHECK(tiny.ok && tiny.width == 1 && tiny.height == 1 && tiny.pixels == one);

    // True only for a Fault; any other exception passes through and ends the program, so a wrong
    // kind of error is not taken for a refusal.
    const auto fault = [](auto&& f) {
        try {
            f();
        } catch (const Fault&) {
            return true;
        }
        return false;
    };
    CHECK(fault([] { encode_png({}, 0, 5, 6); }));
    CHECK(fault([&] { encode_png(one, 1, 1, 10); }));
    CHECK(fault([&] { encode_png(one, 1, 1, -1); }));
    // Four bytes are one pixel, while 2 × 1 needs eight; the size is checked against the data
    // before any is read.
    CHECK(fault([&] { encode_png(one, 2, 1, 6); }));
    // The limit itself is allowed and one more is not; a side of zero is refused as well.
    CHECK(!png_can_hold(kPngMaxSide + 1, 1) && png_can_hold(kPngMaxSide, 1) && !png_can_hold(1, 0));
}

// blend_row against blend_pixel, the general formula, pixel by pixel: every
// coverage, every destination alpha, source alphas around the edges of the
// shortcuts, and channel values from both ends and the middle. One row holds
// all 256 coverages, so the row walk is checked along with the arithmetic.
void blend_row_matches_the_general_formula() {
    constexpr std::uint8_t kChannels[] = {0, 1, 2, 63, 64, 85, 127, 128, 170, 200, 254, 255};
    constexpr std::uint8_t kAlphas[] = {0, 1, 2, 3, 127, 128, 129, 200, 253, 254, 255};
    constexpr std::size_t nc = std::size(kChannels);
    std::uint8_t cov[256];
    for (int c = 0; c < 256; ++c) cov[c] = static_cast<std::uint8_t>(c);
    std::vector<std::uint8_t> row(256 * 4), expected(256 * 4);
    std::size_t mismatches = 0, pixels = 0;
    for (std::uint8_t sa : kAlphas)
        for (std::size_t s = 0; s < nc; ++s)
            for (std::size_t d = 0; d < nc; ++d)
                for (int da = 0; da < 256; ++da) {
                    // Three different channel values on each side.
                    const Rgba color{kChannels[s], kChannels[(s + 5) % nc], kChannels[(s + 7) % nc], sa};
                    const std::uint8_t dst[4] = {kChannels[d], kChannels[(d + 3) % nc], kChannels[(d + 8) % nc],
                                                 static_cast<std::uint8_t>(da)};
                    // The 256 pixels start out alike and differ in coverage alone, pixel i having
                    // coverage i.
                    for (int i = 0; i < 256; ++i) std::memcpy(&row[4 * i], dst, 4);
                    expected = row;
                    for (int i = 0; i < 256; ++i) blend_pixel(&expected[4 * i], color, cov[i]);
                    blend_row(row.data(), cov, 256, color);
                    // Counts rows and not pixels, so one wrong pixel makes one mismatch. The rows
                    // are compared rather than checked one by one, which would add over 400,000
                    // passes to the counters.
                    mismatches += row != expected;
                    ++pixels;
                }
    // 11 alphas × 12 × 12 channel sets × 256 destination alphas = 405,504 rows; the count shows
    // that no loop was cut short.
    CHECK(mismatches == 0 && pixels == std::size(kAlphas) * nc * nc * 256);

    // Only the n pixels asked for change.
    std::uint8_t strip[4 * 4] = {};
    const std::uint8_t full[3] = {255, 255, 255};
    // Starts at the second of four pixels and asks for two, although the coverage holds three. The
    // alphas at 3 and 15 belong to the neighbours on either side and must stay 0.
    blend_row(strip + 4, full, 2, Rgba{10, 20, 30, 255});
    CHECK(strip[3] == 0 && strip[4] == 10 && strip[7] == 255 && strip[11] == 255 && strip[15] == 0);
}

// blend_rows on a block of rows inside a wider image and a wider bitmap:
// each row of the block as blend_pixel makes it, everything around it
// untouched. The image holds several colours and alphas, so every path of
// the row walk is taken on every row.
void blend_rows_matches_the_general_formula_row_by_row() {
    constexpr std::size_t kImageWidth = 13, kImageHeight = 9, kCovWidth = 11, kCovHeight = 8;
    std::array<std::uint8_t, kCovWidth * kCovHeight> cov{};
    // Steps that do not line up with the row length of 11, so a wrong stride or start reads
    // visibly different values.
    for (std::size_t i = 0; i < cov.size(); ++i) cov[i] = static_cast<std::uint8_t>((i * 97 + i / 5 * 31) % 256);
    for (const Rgba color : {Rgba{200, 40, 90, 255}, Rgba{7, 250, 128, 131}}) {
        std::array<std::uint8_t, kImageWidth * kImageHeight * 4> image{};
        // Alpha is 0 where i is a multiple of 3, which is every third pixel. With 13 pixels to a
        // row the clear ones shift from row to row, so clear and covered pixels alternate in
        // varying places.
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i % 4 == 3 ? (i * 41 % 3 ? i * 53 % 256 : 0) : i * 29 % 256);
        std::array<std::uint8_t, kImageWidth * kImageHeight * 4> expected = image;
        // Rows 2..7 of the bitmap, columns 3..9, onto image rows 1..6 from column 4.
        constexpr std::size_t r0 = 2, rows = 6, c0 = 3, n = 7, top = 1, left = 4;
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < n; ++c)
                blend_pixel(&expected[((top + r) * kImageWidth + left + c) * 4], color,
                            cov[(r0 + r) * kCovWidth + c0 + c]);
        // The image stride is in bytes, 13 × 4 = 52, and the coverage stride is 11, one byte per
        // pixel. The block starts at pixel 1 × 13 + 4 = 17 of the image and at byte 2 × 11 + 3 =
        // 25 of the bitmap.
        blend_rows(&image[(top * kImageWidth + left) * 4], kImageWidth * 4, &cov[r0 * kCovWidth + c0], kCovWidth, n,
                   rows, color);
        // Compares the whole image, so a pixel written outside the block fails as surely as a
        // wrong one inside.
        CHECK(image == expected);
    }
}

}  // namespace

void rubric_builder_widens_and_shares_one_buffer() {
    RubricBuilder b;
    b.add_text("ab");
    const char16_t e_acute[] = {0xE9};
    b.add_text(std::span<const char16_t>(e_acute));  // pieces of one span, of any encoding
    // Counted in characters: the two letters and the accented one, not their UTF-8 bytes.
    CHECK(b.pending() == 3);
    b.end_span(TextColor(NamedColor::Red), Style{});
    b.append("\xe4\xb8\xad", std::nullopt, Style{.bold = true});  // UTF-8: widens to UCS-2
    const char32_t emoji[] = {0x1F600};
    b.append(std::span<const char32_t>(emoji), std::nullopt, Style{});  // widens to UCS-4
    b.end_span(std::nullopt, Style{});  // an empty span is kept
    const Rubric r = std::move(b).build();
    // 3 + 1 + 1 + 0 characters. The emoji needs the widest encoding, and the one shared buffer
    // widens with it, earlier spans included.
    CHECK(r.span_count() == 4 && r.text().encoding() == Encoding::Ucs4 && r.text().size() == 5);
    CHECK(to_utf8(r.span(0).text) == "ab\xc3\xa9" && r.span(0).color == TextColor(NamedColor::Red));
    CHECK(to_utf8(r.span(1).text) == "\xe4\xb8\xad" && r.span(1).style.bold && !r.span(1).color);
    CHECK(to_utf8(r.span(2).text) == "\xf0\x9f\x98\x80" && r.span(3).text.empty());
    // The first span holds three characters, so the second begins three places into the shared
    // buffer.
    CHECK(r.span(1).text.data() == static_cast<const char32_t*>(r.text().data()) + 3);  // views, not copies
    std::size_t visited = 0;
    for (const SpanView s : r) visited += s.text.size();
    CHECK(visited == r.text().size());
    // The same spans read from UTF-8 compare equal whatever the widths.
    RubricBuilder narrow;
    narrow.append("ab\xc3\xa9", TextColor(NamedColor::Red), Style{})
        .append("\xe4\xb8\xad", std::nullopt, Style{.bold = true})
        .append("\xf0\x9f\x98\x80", std::nullopt, Style{})
        .append("", std::nullopt, Style{});
    CHECK(std::move(narrow).build() == r);
    // The literal is split because a hex escape takes as many hex digits as follow: the c would
    // otherwise be read as part of \xa7.
    const Rubric joined = concat(r, parse("\xc2\xa7" "cx"));
    // The appended text becomes a fifth span and brings its own colour from the code in front of
    // it.
    CHECK(joined.span_count() == 5 && to_utf8(joined.span(4).text) == "x" && joined.span(4).color);
}

void readers_agree_in_every_width() {
    // Long enough for the reader to count codes first; dense enough for its
    // unit-by-unit pass; and the same text sparse.
    std::u32string dense, sparse;
    // Thirteen characters with valid codes, a doubled section sign, a sign before an emoji and
    // characters of different UTF-8 lengths, so the widths meet every awkward place together.
    const std::u32string piece = U"\u00a7cab\u00a7l\u4e2d\u00a7\u00a7x\u00a7\U0001F600y";
    while (dense.size() < 10000) dense += piece;
    while (sparse.size() < 10000) sparse += std::u32string(100, U'z') + piece;
    // The third text ends in a lone section sign, where a reader looking for the code letter could
    // run past the end.
    for (const std::u32string& text : {dense, sparse, dense + U"\u00a7"}) {
        std::string utf8_text;
        for (char32_t c : text) utf8::append(utf8_text, c);
        const Rubric from_utf8 = parse(utf8_text);
        const Rubric from_ucs4 = parse(std::span<const char32_t>(text.data(), text.size()));
        CHECK(from_utf8 == from_ucs4 && from_utf8.span_count() > 100);
        std::u16string ucs2;
        // A character above U+FFFF does not fit one UCS-2 unit, so a snowman stands in for it. The
        // comparison text is therefore made from ucs2 again and not taken from utf8_text.
        for (char32_t c : text) ucs2.push_back(c > 0xFFFF ? u'\u2603' : static_cast<char16_t>(c));
        std::string ucs2_as_utf8;
        for (char16_t c : ucs2) utf8::append(ucs2_as_utf8, c);
        CHECK(parse(std::span<const char16_t>(ucs2.data(), ucs2.size())) == parse(ucs2_as_utf8));
        // Stripping does not lengthen a text, so a buffer of the input's size is enough; the
        // returned count then cuts it to what was written.
        std::u32string kept(text.size(), U'\0');
        kept.resize(strip_codes_into(std::span<const char32_t>(text.data(), text.size()), kept.data()));
        // The reference is the length in UCS-4, one unit per character, so a count of UTF-8 bytes
        // would come out too high.
        CHECK(count_visible_chars(utf8_text) == kept.size());
        CHECK(strip_codes(utf8_text) == to_utf8(std::span<const char32_t>(kept.data(), kept.size())));
    }
}

int main() {
    // First, while this process has loaded no font.
    every_failed_allocation_is_bad_alloc_and_the_next_call_draws();
    cached_and_uncached_renders_are_identical();
    glyph_boxes_lie_within_the_font_bounds();
    family_renders_stop_at_the_right_edge();
    parts_wider_than_freetype_takes_are_tiled();
    font_slot_reports_failures_and_retries();
    damaged_fonts_are_refused_without_reading_out_of_bounds();
    font_systems_load_lazily();
    rasterize_edges();
    threads_share_one_font_system();
    layout_places_words_lines_and_shadows();
    layout_takes_a_baseline_and_line_feeds_as_told();
    span_fonts_choose_the_family_font();
    span_shadow_colors_replace_the_computed_one();
    blending_and_truncation();
    rubric_builder_widens_and_shares_one_buffer();
    readers_agree_in_every_width();
    blend_row_matches_the_general_formula();
    blend_rows_matches_the_general_formula_row_by_row();
    png_files_read_back_to_their_pixels();
    snbt_reads_and_writes();
    pack_reads_archives_and_language_files();
    markdown_reader_works_in_linear_time();
    pictures_refuse_what_the_bindings_never_ask_for();
    frames_hold_their_limits();
    const int component_failures = rubric::tests::run_component_tests();
    std::printf("%d passed, %d failed\n", rubric_tests::passed, rubric_tests::failed);
    return rubric_tests::failed == 0 && component_failures == 0 ? 0 : 1;
}
