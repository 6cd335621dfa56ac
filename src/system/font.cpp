#include "system/font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_MODULE_H

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "fault.hpp"

namespace rubric {
namespace {

// Big-endian reads with bounds checks over the font bytes. Every read past
// the end sets `ok` to false and gives 0, so a damaged font is refused
// rather than read out of bounds.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint32_t u8(std::size_t at) { return in(at, 1) ? data_[at] : 0; }
    std::uint32_t u16(std::size_t at) {
        return in(at, 2) ? (std::uint32_t{data_[at]} << 8) | data_[at + 1] : 0;
    }
    std::int32_t i16(std::size_t at) { return static_cast<std::int16_t>(u16(at)); }
    std::uint32_t u32(std::size_t at) { return (u16(at) << 16) | u16(at + 2); }
    bool in(std::size_t at, std::size_t n) {
        if (at <= data_.size() && n <= data_.size() - at) return true;
        ok = false;
        return false;
    }
    std::size_t size() const { return data_.size(); }

    bool ok = true;

private:
    std::span<const std::uint8_t> data_;
};

constexpr std::uint32_t tag(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

struct Table {
    std::size_t offset = 0, length = 0;
    explicit operator bool() const { return length != 0; }
};

// The table directory of one face (of a collection, or the only one).
class Directory {
public:
    Directory(Bytes& b, int face_index, std::string& why) : b_(b) {
        std::size_t face = 0;
        if (b.u32(0) == tag("ttcf")) {
            if (face_index < 0 || static_cast<std::uint32_t>(face_index) >= b.u32(8)) {
                why = "face index out of range";
                return;
            }
            face = b.u32(12 + 4 * static_cast<std::size_t>(face_index));
        } else if (face_index != 0) {
            why = "face index out of range";
            return;
        }
        const std::uint32_t version = b.u32(face);
        if (version != 0x00010000 && version != tag("true")) {
            why = "not a TrueType font";
            return;
        }
        count_ = b.u16(face + 4);
        records_ = face + 12;
        if (!b.in(records_, 16 * count_)) why = "truncated table directory";
    }

    Table find(std::uint32_t wanted) {
        for (std::size_t i = 0; i < count_; ++i) {
            const std::size_t r = records_ + 16 * i;
            if (b_.u32(r) != wanted) continue;
            Table t{b_.u32(r + 8), b_.u32(r + 12)};
            if (!b_.in(t.offset, t.length)) return {};
            return t;
        }
        return {};
    }

private:
    Bytes& b_;
    std::size_t count_ = 0, records_ = 0;
};

std::string freetype_error(const char* what, FT_Error error) {
    return std::string(what) + " (FreeType error " + std::to_string(error) + ")";
}

// FreeType's memory: malloc and free, with a test gate, and a per-thread
// record of failures. FreeType's own start-up (adding its modules) carries on
// past a failed allocation, so a call counts as failed when any allocation
// made during it failed, whatever FreeType returns.
std::atomic<AllocationGate> allocation_gate{nullptr};
thread_local bool allocation_failed = false;

bool may_allocate() noexcept {
    const AllocationGate gate = allocation_gate.load(std::memory_order_relaxed);
    if (!gate || gate()) return true;
    allocation_failed = true;
    return false;
}

void* ft_alloc(FT_Memory, long size) {
    if (!may_allocate()) return nullptr;
    void* p = std::malloc(static_cast<std::size_t>(size));
    if (!p) allocation_failed = true;
    return p;
}
void ft_free(FT_Memory, void* block) { std::free(block); }
void* ft_realloc(FT_Memory, long, long new_size, void* block) {
    if (!may_allocate()) return nullptr;
    void* p = std::realloc(block, static_cast<std::size_t>(new_size));
    if (!p) allocation_failed = true;
    return p;
}

FT_MemoryRec_ freetype_memory{nullptr, &ft_alloc, &ft_free, &ft_realloc};

// Starts a FreeType call: forgets failures of earlier ones.
void begin_freetype() noexcept { allocation_failed = false; }

// Out of memory when any allocation failed since begin_freetype() or FreeType
// says so; `error` itself is the caller's to judge.
FT_Error end_freetype(FT_Error error) {
    if (allocation_failed || error == FT_Err_Out_Of_Memory) {
        allocation_failed = false;
        throw std::bad_alloc();
    }
    return error;
}

// A FreeType call on one of our fonts that must succeed.
void expect_freetype(FT_Error error, const char* what) {
    if (end_freetype(error)) throw Fault(freetype_error(what, error));
}

// The modules our fonts need: the TrueType driver, the sfnt tables under it
// and the anti-aliasing rasterizer.
constexpr const char* kNeededModules[] = {"truetype", "sfnt", "smooth"};

}  // namespace

void set_freetype_allocation_gate(AllocationGate gate) noexcept {
    allocation_gate.store(gate, std::memory_order_relaxed);
}

// Reads the tables of one face into a font, one member per table, which
// Font::load calls in turn before opening the face in FreeType. A member that
// can refuse the font returns false having set `why`. A read past the end of
// the data gives 0 and clears `b.ok`, which load checks once every table is
// read.
class Font::Loader {
public:
    Loader(Font& font, Bytes& b, std::string& why) : font_(font), b_(b), why_(why) {}

    bool head(Table head) {
        font_.units_per_em_ = static_cast<FontUnits>(b_.u16(head.offset + 18));
        if (font_.units_per_em_ <= 0) {
            why_ = "units per em is zero";
            return false;
        }
        for (int i = 0; i < 4; ++i) font_.ink_bounds_[i] = static_cast<FontUnits>(b_.i16(head.offset + 36 + 2 * i));
        return true;
    }

    void maxp(Table maxp) { glyphs_ = b_.u16(maxp.offset + 4); }

    // Horizontal line metrics: the hhea ascender.
    void hhea(Table hhea) {
        if (hhea) font_.ascent_ = static_cast<FontUnits>(b_.i16(hhea.offset + 4));
    }

    // The typographic ascender replaces the hhea one when OS/2 asks for it
    // (USE_TYPO_METRICS, fsSelection bit 7).
    void os2(Table os2) {
        if (font_.ascent_ && os2 && os2.length >= 70 && (b_.u16(os2.offset + 62) & 0x80))
            font_.ascent_ = static_cast<FontUnits>(b_.i16(os2.offset + 68));
    }

    // Advances per glyph, as many as hhea counts metrics; the glyphs past
    // the last metric take its advance, and every glyph advances 0 without
    // hhea or hmtx.
    void hmtx(Table hhea, Table hmtx) {
        font_.advances_.assign(glyphs_, 0);
        if (!hhea || !hmtx) return;
        const std::uint32_t metrics = std::min<std::uint32_t>(b_.u16(hhea.offset + 34), glyphs_);
        if (metrics == 0 || hmtx.length < 4 * std::size_t{metrics}) return;
        for (std::uint32_t g = 0; g < metrics; ++g)
            font_.advances_[g] = static_cast<std::uint16_t>(b_.u16(hmtx.offset + 4 * g));
        for (std::uint32_t g = metrics; g < glyphs_; ++g) font_.advances_[g] = font_.advances_[metrics - 1];
    }

    // Character map: the full-repertoire subtable (3, 10; format 12) when
    // present, else the BMP one (3, 1 or Unicode platform; format 4).
    bool cmap(Table cmap) {
        std::size_t best = 0;
        int best_rank = 0;
        const std::uint32_t subtables = b_.u16(cmap.offset + 2);
        for (std::uint32_t i = 0; i < subtables; ++i) {
            const std::size_t r = cmap.offset + 4 + 8 * i;
            const std::uint32_t platform = b_.u16(r), encoding = b_.u16(r + 2);
            const std::size_t at = cmap.offset + b_.u32(r + 4);
            const std::uint32_t format = b_.u16(at);
            int rank = 0;
            if (format == 12 && (platform == 0 || (platform == 3 && encoding == 10))) rank = 2;
            else if (format == 4 && (platform == 0 || (platform == 3 && encoding == 1))) rank = 1;
            if (rank > best_rank) best = at, best_rank = rank;
        }
        if (best_rank == 0) {
            why_ = "no Unicode character map";
            return false;
        }
        font_.direct_.assign(kDirect, 0);
        if (best_rank == 2 ? cmap_format_12(best) : cmap_format_4(best)) return true;
        why_ = "truncated character map";
        return false;
    }

    // Starts the font's own FreeType library, with the modules our fonts
    // need, and opens the face in it.
    bool freetype(std::span<const std::uint8_t> data, int face_index) {
        begin_freetype();
        if (FT_Error e = end_freetype(FT_New_Library(&freetype_memory, &font_.library_))) {
            font_.library_ = nullptr;
            why_ = freetype_error("cannot start FreeType", e);
            return false;
        }
        begin_freetype();
        FT_Add_Default_Modules(font_.library_);
        end_freetype(0);
        for (const char* name : kNeededModules)
            if (!FT_Get_Module(font_.library_, name)) {
                why_ = std::string("FreeType has no ") + name + " module";
                return false;
            }
        begin_freetype();
        if (FT_Error e = end_freetype(FT_New_Memory_Face(font_.library_, data.data(), static_cast<FT_Long>(data.size()),
                                                         face_index, &font_.face_))) {
            font_.face_ = nullptr;
            why_ = freetype_error("FreeType cannot open the face", e);
            return false;
        }
        return true;
    }

private:
    // Sequential map groups; those above the BMP are kept as groups.
    bool cmap_format_12(std::size_t at) {
        const std::uint32_t groups = b_.u32(at + 12);
        if (!b_.in(at + 16, 12 * std::size_t{groups})) return false;
        for (std::uint32_t i = 0; i < groups; ++i) {
            const std::size_t r = at + 16 + 12 * std::size_t{i};
            const char32_t first = b_.u32(r), last = b_.u32(r + 4);
            const std::uint32_t glyph = b_.u32(r + 8);
            if (last < first || last > 0x10FFFF) continue;
            for (char32_t c = first; c <= std::min<char32_t>(last, kDirect - 1); ++c) map(c, glyph + (c - first));
            if (last >= kDirect) {
                const char32_t from = std::max(first, kDirect);
                font_.groups_.push_back({from, last, glyph + (from - first)});
            }
        }
        std::sort(font_.groups_.begin(), font_.groups_.end(),
                  [](const Group& a, const Group& z) { return a.first < z.first; });
        return true;
    }

    // Segments of the BMP, each by delta or through the glyph id array.
    bool cmap_format_4(std::size_t at) {
        const std::size_t segments = b_.u16(at + 6) / 2;
        const std::size_t ends = at + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                          ranges = deltas + 2 * segments;
        if (!b_.in(at, ranges + 2 * segments - at)) return false;
        for (std::size_t s = 0; s < segments; ++s) {
            const std::uint32_t first = b_.u16(starts + 2 * s), last = b_.u16(ends + 2 * s);
            const std::uint32_t delta = b_.u16(deltas + 2 * s), range = b_.u16(ranges + 2 * s);
            for (std::uint32_t c = first; c <= last && c < 0xFFFF; ++c) {
                std::uint32_t g;
                if (range == 0) {
                    g = (c + delta) & 0xFFFF;
                } else {
                    g = b_.u16(ranges + 2 * s + range + 2 * (c - first));
                    if (g != 0) g = (g + delta) & 0xFFFF;
                }
                map(c, g);
            }
        }
        return true;
    }

    void map(char32_t c, std::uint32_t g) {
        if (g >= glyphs_) return;  // a damaged map: leave the code point unmapped
        if (c < kDirect) font_.direct_[c] = static_cast<GlyphIndex>(g);
    }

    Font& font_;
    Bytes& b_;
    std::string& why_;
    std::uint32_t glyphs_ = 0;  // maxp's glyph count
};

std::unique_ptr<Font> Font::load(std::span<const std::uint8_t> data, int face_index, std::string& why) {
    why.clear();
    std::unique_ptr<Font> font(new Font());
    Bytes b(data);
    Directory dir(b, face_index, why);
    if (!why.empty()) return nullptr;
    const Table head = dir.find(tag("head")), maxp = dir.find(tag("maxp")), cmap = dir.find(tag("cmap")),
                hhea = dir.find(tag("hhea"));
    if (!head || !maxp || !cmap) {
        why = "missing head, maxp or cmap table";
        return nullptr;
    }
    Loader read(*font, b, why);
    if (!read.head(head)) return nullptr;
    read.maxp(maxp);
    read.hhea(hhea);
    read.os2(dir.find(tag("OS/2")));
    read.hmtx(hhea, dir.find(tag("hmtx")));
    if (!read.cmap(cmap)) return nullptr;
    if (!b.ok) {
        why = "truncated font tables";
        return nullptr;
    }
    if (!read.freetype(data, face_index)) return nullptr;
    return font;
}

Font::~Font() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_Library(library_);
}

GlyphIndex Font::glyph_index_above_bmp(char32_t c) const noexcept {
    auto it = std::upper_bound(groups_.begin(), groups_.end(), c,
                               [](char32_t v, const Group& g) { return v < g.first; });
    if (it == groups_.begin()) return 0;
    --it;
    if (c > it->last) return 0;
    const std::uint32_t g = it->glyph + (c - it->first);
    return g < advances_.size() ? static_cast<GlyphIndex>(g) : 0;
}

void Font::build_repertoire() const {
    std::vector<std::pair<std::uint16_t, char32_t>> keyed;
    const auto add = [&](char32_t c, std::uint32_t g) {
        if (g == 0 || g >= advances_.size() || c == U' ' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return;
        keyed.emplace_back(advances_[g], c);
    };
    for (char32_t c = 0; c < kDirect; ++c) add(c, direct_[c]);
    for (const Group& group : groups_)
        for (char32_t c = group.first; c <= group.last; ++c) add(c, group.glyph + (c - group.first));
    std::sort(keyed.begin(), keyed.end());
    keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());  // overlapping groups
    std::vector<char32_t> chars(keyed.size());
    std::vector<AdvanceRun> runs;
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        chars[i] = keyed[i].second;
        if (runs.empty() || runs.back().advance != keyed[i].first)
            runs.push_back({keyed[i].first, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)});
        runs.back().end = static_cast<std::uint32_t>(i + 1);
    }
    repertoire_ = std::move(chars);
    advance_runs_ = std::move(runs);
}

std::span<const char32_t> Font::chars_with_advance_of(GlyphIndex g) const {
    std::call_once(repertoire_once_, [this] { build_repertoire(); });  // a throw leaves it for the next call
    if (g >= advances_.size()) return {};
    const std::uint16_t advance = advances_[g];
    const auto it = std::lower_bound(advance_runs_.begin(), advance_runs_.end(), advance,
                                     [](const AdvanceRun& r, std::uint16_t a) { return r.advance < a; });
    if (it == advance_runs_.end() || it->advance != advance) return {};
    return {repertoire_.data() + it->begin, it->end - it->begin};
}

// A glyph outline scaled to 26.6 pixels, held in doubles so that any finite
// size can be scaled and clipped before FreeType sees it.
struct Font::Outline {
    std::vector<double> x, y;
    std::vector<char> tags;
    std::vector<short> ends;  // index of each contour's last point
    int flags = 0;            // FreeType's outline flags
    PixelBox box;             // the pixel box of the rounded points
};

namespace {

// FreeType refuses outlines with coordinates beyond ±2^24 in 26.6 units.
constexpr double kFreeTypeLimit = 0x1000000;
// Pixel boxes are clamped here, far beyond any image, so that they stay exact
// integers in doubles and never overflow.
constexpr double kBoxLimit = 0x1p52;

std::int64_t floor_pixel(double v26) { return static_cast<std::int64_t>(std::clamp(std::floor(v26 / 64), -kBoxLimit, kBoxLimit)); }
std::int64_t ceil_pixel(double v26) { return static_cast<std::int64_t>(std::clamp(std::ceil(v26 / 64), -kBoxLimit, kBoxLimit)); }

// One contour clipped against one side of a rectangle (Sutherland–Hodgman):
// `inside(p)` says which side a point is on, `cross(a, b)` where the edge
// a→b meets that side. Clipping closed contours against a convex window
// keeps the winding number of every point inside the window, which is all
// the nonzero fill rule looks at. Our glyphs are straight-line polygons.
struct Point {
    double x, y;
};

template <class Inside, class Cross>
void clip_side(std::vector<Point>& poly, Inside inside, Cross cross) {
    std::vector<Point> out;
    out.reserve(poly.size() + 4);
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const Point a = poly[i], b = poly[(i + 1) % poly.size()];
        const bool ia = inside(a), ib = inside(b);
        if (ia) out.push_back(a);
        if (ia != ib) out.push_back(cross(a, b));
    }
    poly.swap(out);
}

void clip_to_window(std::vector<Point>& poly, double x0, double y0, double x1, double y1) {
    const auto at_x = [](Point a, Point b, double x) { return Point{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
    const auto at_y = [](Point a, Point b, double y) { return Point{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
    clip_side(poly, [&](Point p) { return p.x >= x0; }, [&](Point a, Point b) { return at_x(a, b, x0); });
    if (!poly.empty()) clip_side(poly, [&](Point p) { return p.x <= x1; }, [&](Point a, Point b) { return at_x(a, b, x1); });
    if (!poly.empty()) clip_side(poly, [&](Point p) { return p.y >= y0; }, [&](Point a, Point b) { return at_y(a, b, y0); });
    if (!poly.empty()) clip_side(poly, [&](Point p) { return p.y <= y1; }, [&](Point a, Point b) { return at_y(a, b, y1); });
}

}  // namespace

// The winding number of the outline around (px, py), in 26.6 units: the
// signed count of edges crossing the ray from the point to the right.
int Font::winding_at(const Outline& o, double px, double py) {
    int winding = 0;
    std::size_t first = 0;
    for (short end : o.ends) {
        const auto last = static_cast<std::size_t>(end);
        for (std::size_t i = first; i <= last && i < o.x.size(); ++i) {
            const std::size_t j = i == last ? first : i + 1;
            const double ax = o.x[i], ay = o.y[i], bx = o.x[j], by = o.y[j];
            if ((ay <= py) != (by <= py) && ax + (bx - ax) * (py - ay) / (by - ay) > px)
                winding += by > ay ? 1 : -1;
        }
        first = last + 1;
    }
    return winding;
}

bool Font::load_outline(GlyphIndex g, Pixels size, Outline& out) const {
    begin_freetype();
    expect_freetype(FT_Load_Glyph(face_, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP),
                    "FreeType cannot load a glyph");
    const FT_Outline& units = face_->glyph->outline;
    if (units.n_points <= 0 || units.n_contours <= 0) return false;
    // Scale from font units to 26.6 pixels ourselves, rounding each point, so
    // that any size works and an edge on the design grid lands exactly on a
    // device pixel edge when the size makes design pixels whole.
    const double scale = static_cast<double>(size) * 64.0 / static_cast<double>(units_per_em_);
    const auto n = static_cast<std::size_t>(units.n_points);
    out.x.resize(n);
    out.y.resize(n);
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (std::size_t i = 0; i < n; ++i) {
        out.x[i] = std::nearbyint(static_cast<double>(units.points[i].x) * scale);
        out.y[i] = std::nearbyint(static_cast<double>(units.points[i].y) * scale);
        x0 = std::min(x0, out.x[i]), x1 = std::max(x1, out.x[i]);
        y0 = std::min(y0, out.y[i]), y1 = std::max(y1, out.y[i]);
    }
    out.tags.assign(units.tags, units.tags + n);
    out.ends.assign(units.contours, units.contours + units.n_contours);
    out.flags = units.flags;
    out.box = {floor_pixel(x0), floor_pixel(y0), ceil_pixel(x1), ceil_pixel(y1)};
    return true;
}

PixelBox Font::pixel_box(GlyphIndex g, Pixels size) const {
    if (!(size > 0.0f) || !std::isfinite(size)) return {};
    std::lock_guard<std::mutex> lock(raster_lock_);
    Outline outline;
    if (!load_outline(g, size, outline)) return {};
    return outline.box;
}

PreparedGlyph Font::prepare(GlyphIndex g, Pixels size, std::uint64_t width, std::uint64_t height) const {
    PreparedGlyph out;
    if (!(size > 0.0f) || !std::isfinite(size)) return out;
    out.bitmap.advance = advance(g, size);
    std::lock_guard<std::mutex> lock(raster_lock_);
    Outline o;
    if (!load_outline(g, size, o)) return out;
    out.box = o.box;
    out.whole = fits_image(o.box, width, height);
    if (out.whole && !o.box.empty()) rasterize_outline(o, nullptr, out.bitmap);
    return out;
}

GlyphBitmap Font::rasterize(GlyphIndex g, Pixels size, const PixelBox* part) const {
    GlyphBitmap out;
    if (!(size > 0.0f) || !std::isfinite(size)) return out;
    out.advance = advance(g, size);
    std::lock_guard<std::mutex> lock(raster_lock_);
    Outline o;
    if (load_outline(g, size, o)) rasterize_outline(o, part, out);
    return out;
}

namespace {

// The largest square FreeType renders in one call: its 26.6 coordinates,
// with the clipping margin, stay far inside FreeType's range.
constexpr std::int64_t kTile = std::int64_t{1} << 16;

}  // namespace

void Font::rasterize_outline(const Outline& o, const PixelBox* part, GlyphBitmap& out) const {
    PixelBox box = o.box;
    if (part) {
        box.left = std::max(box.left, part->left), box.right = std::min(box.right, part->right);
        box.bottom = std::max(box.bottom, part->bottom), box.top = std::min(box.top, part->top);
    }
    if (box.empty() || box.width() > INT_MAX) return;  // rows FreeType cannot address
    const auto w = static_cast<std::size_t>(box.width()), h = static_cast<std::size_t>(box.height());
    if (h > SIZE_MAX / w) throw std::bad_alloc();
    std::vector<std::uint8_t> coverage(w * h, 0);
    // Bitmap row r covers the pixel row [top - r - 1, top - r) of the box;
    // each tile's pixels are the same as the whole bitmap's would be.
    for (std::int64_t top = box.top; top > box.bottom; top -= kTile)
        for (std::int64_t left = box.left; left < box.right; left += kTile) {
            const PixelBox tile{left, std::max(box.bottom, top - kTile), std::min(box.right, left + kTile), top};
            std::uint8_t* at = coverage.data() + static_cast<std::size_t>(box.top - top) * w +
                               static_cast<std::size_t>(left - box.left);
            rasterize_tile(o, tile, at, static_cast<int>(w));
        }
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.xmin = static_cast<std::int32_t>(std::clamp<std::int64_t>(box.left, INT32_MIN, INT32_MAX));
    out.ymin = static_cast<std::int32_t>(std::clamp<std::int64_t>(box.bottom, INT32_MIN, INT32_MAX));
    out.coverage = std::move(coverage);
}

void Font::rasterize_tile(const Outline& o, const PixelBox& tile, std::uint8_t* buffer, int pitch) const {
    // Move the tile's bottom-left corner to the origin.
    const double dx = static_cast<double>(tile.left) * 64, dy = static_cast<double>(tile.bottom) * 64;
    const double w64 = static_cast<double>(tile.width()) * 64, h64 = static_cast<double>(tile.height()) * 64;
    bool fits = true;  // the whole outline is within FreeType's coordinate range
    for (std::size_t i = 0; fits && i < o.x.size(); ++i)
        fits = std::fabs(o.x[i] - dx) < kFreeTypeLimit / 2 && std::fabs(o.y[i] - dy) < kFreeTypeLimit / 2;

    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> ends;
    if (fits) {
        points.resize(o.x.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i] = {static_cast<FT_Pos>(o.x[i] - dx), static_cast<FT_Pos>(o.y[i] - dy)};
        tags = o.tags;
        ends = o.ends;
    } else {
        // A glyph far larger than the tile: clip its contours to a window
        // two pixels wider than the tile on every side, so that FreeType
        // sees only coordinates it can take and the tile's pixels do not
        // depend on where the cuts fall.
        const double margin = 128;
        std::size_t begin = 0;
        for (short end : o.ends) {
            std::vector<Point> poly;
            for (std::size_t i = begin; i <= static_cast<std::size_t>(end) && i < o.x.size(); ++i)
                poly.push_back({o.x[i] - dx, o.y[i] - dy});
            begin = static_cast<std::size_t>(end) + 1;
            clip_to_window(poly, -margin, -margin, w64 + margin, h64 + margin);
            if (poly.size() < 3) continue;
            for (const Point& p : poly) {
                points.push_back({static_cast<FT_Pos>(std::nearbyint(p.x)), static_cast<FT_Pos>(std::nearbyint(p.y))});
                tags.push_back(FT_CURVE_TAG_ON);
            }
            ends.push_back(static_cast<short>(points.size() - 1));
        }
        if (points.size() > 0x7FFF) return;  // more than an outline can hold
    }

    const auto rows = static_cast<unsigned>(tile.height()), columns = static_cast<unsigned>(tile.width());
    if (points.empty()) {
        // No edge crosses the window: the tile lies wholly inside the ink or
        // wholly outside it, as its centre does.
        if (winding_at(o, dx + w64 / 2, dy + h64 / 2) != 0)
            for (unsigned r = 0; r < rows; ++r) std::memset(buffer + std::size_t{r} * pitch, 255, columns);
        return;
    }

    FT_Outline outline{};
    outline.n_contours = static_cast<decltype(outline.n_contours)>(ends.size());
    outline.n_points = static_cast<decltype(outline.n_points)>(points.size());
    outline.points = points.data();
    outline.tags = reinterpret_cast<decltype(outline.tags)>(tags.data());
    outline.contours = reinterpret_cast<decltype(outline.contours)>(ends.data());
    outline.flags = o.flags;
    FT_Bitmap target;
    std::memset(&target, 0, sizeof target);
    target.rows = rows;
    target.width = columns;
    target.pitch = pitch;
    target.buffer = buffer;
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    begin_freetype();
    expect_freetype(FT_Outline_Get_Bitmap(library_, &outline, &target), "FreeType cannot render a glyph");
}

}  // namespace rubric
