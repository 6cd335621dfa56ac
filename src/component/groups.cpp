// The groups of a component writer: each attribute painted over the spans on
// its own, then the groups of all attributes fitted into one nesting.
//
// One attribute's groups come from its stretches: the longest runs of spans
// that all have it. In a stretch, the value whose runs would cost most to
// state again and again (their number less one, times the value's size)
// becomes a group from its first run to its last, unless it overlaps one
// taken already, and so on down the values; the spans between its runs and
// the spans no group took are stretches of their own, a level deeper. A
// value of one run is a group of that run when it has two spans or more.
// The depth is bounded, so a pathological text costs no more than that many
// passes over its spans; past it, only runs are groups.
#include "component/groups.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <queue>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>

namespace rubric::component {

bool has_field(const SpanAttributes* a, Field f) noexcept {
    if (!a) return false;
    switch (f) {
        case Field::Font: return static_cast<bool>(a->font);
        case Field::Insertion: return static_cast<bool>(a->insertion);
        case Field::ShadowColor: return static_cast<bool>(a->shadow_color);
        case Field::Click: return static_cast<bool>(a->click);
        case Field::Hover: return static_cast<bool>(a->hover);
    }
    return false;
}

bool same_field(const SpanAttributes* a, const SpanAttributes* b, Field f) {
    if (!has_field(a, f) || !has_field(b, f)) return false;
    if (a == b) return true;
    switch (f) {
        case Field::Font: return *a->font == *b->font;
        case Field::Insertion: return *a->insertion == *b->insertion;
        case Field::ShadowColor: return *a->shadow_color == *b->shadow_color;
        case Field::Click: return *a->click == *b->click;
        case Field::Hover: return *a->hover == *b->hover;
    }
    return false;
}

namespace {

constexpr int kMaxDepth = 64;

std::uint64_t combine(std::uint64_t h, std::uint64_t v) noexcept {
    return h ^ (v + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2));
}

std::uint64_t hash_text(std::string_view s) noexcept { return std::hash<std::string_view>{}(s); }

// Calls `text(rubric)` for a show_text hover's text (null when it has
// none) or `contents(string_view)` for any other hover's contents.
template <class Text, class Contents>
auto visit_hover(const HoverEvent& h, Text&& text, Contents&& contents) {
    return std::visit(
        [&](const auto& v) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, std::shared_ptr<const Rubric>>)
                return text(v.get());
            else
                return contents(std::string_view(v));
        },
        h.value);
}

// A hash of the field's value, equal for equal values.
std::uint64_t field_hash(const SpanAttributes& a, Field f) {
    switch (f) {
        case Field::Font: return hash_text(*a.font);
        case Field::Insertion: return hash_text(*a.insertion);
        case Field::ShadowColor: {
            const ShadowColor c = *a.shadow_color;
            return c.r | c.g << 8 | c.b << 16 | static_cast<std::uint64_t>(c.a) << 24;
        }
        case Field::Click: return combine(hash_text(a.click->action), hash_text(a.click->value));
        case Field::Hover: {
            const std::uint64_t action = hash_text(a.hover->action);
            return visit_hover(
                *a.hover,
                [&](const Rubric* text) {
                    if (!text) return action;
                    std::uint64_t h = combine(action, text->span_count() + 1);
                    for_each_code_point(text->text(), [&](char32_t c) { h = combine(h, c); });
                    return h;
                },
                [&](std::string_view contents) { return combine(action, hash_text(contents)); });
        }
    }
    return 0;
}

// About the bytes a field takes when written, its key included: a show_text
// hover's text as its spans and the attributes of each run of spans that
// share them, which may be long themselves. Kept for each text.
class Weights {
public:
    std::size_t operator()(const SpanAttributes& a, Field f) {
        switch (f) {
            case Field::Font: return 10 + std::string_view(*a.font).size();
            case Field::Insertion: return 14 + std::string_view(*a.insertion).size();
            case Field::ShadowColor: return 26;
            case Field::Click:
                return 32 + std::string_view(a.click->action).size() + std::string_view(a.click->value).size();
            case Field::Hover:
                return 32 + std::string_view(a.hover->action).size() +
                       visit_hover(
                           *a.hover, [&](const Rubric* text) { return text ? (*this)(*text) : 0; },
                           [](std::string_view contents) { return contents.size(); });
        }
        return 0;
    }

private:
    std::size_t operator()(const Rubric& r) {
        const auto [at, fresh] = texts_.try_emplace(&r, 0);
        if (!fresh) return at->second;
        std::size_t weight = r.text().size() + 16 * r.span_count();
        const SpanAttributes* last = nullptr;
        for (const SpanView s : r) {
            if (s.attributes && s.attributes != last)
                for (std::size_t f = 0; f < kFields; ++f)
                    if (has_field(s.attributes, static_cast<Field>(f))) weight += (*this)(*s.attributes, static_cast<Field>(f));
            last = s.attributes;
        }
        texts_[&r] = weight;
        return weight;
    }

    std::unordered_map<const Rubric*, std::size_t> texts_;
};

// One attribute's group over spans [start, end), its value that of
// `value`, about `weight` bytes when written, painted at `level` (the
// deeper inside the outer ones of its attribute).
struct Interval {
    std::size_t start, end;
    Field field;
    const SpanAttributes* value;
    std::size_t weight;
    int level;
};

class Painter {
public:
    Painter(const std::vector<const SpanAttributes*>& spans, Field field, Weights& weights, std::vector<Interval>& out)
        : spans_(spans), field_(field), weights_(weights), out_(out) {}

    // The groups of every stretch of two spans or more.
    void paint() {
        const std::size_t n = spans_.size();
        hashes_.resize(n);
        for (std::size_t lo = 0; lo < n;) {
            if (!has_field(spans_[lo], field_)) {
                ++lo;
                continue;
            }
            std::size_t hi = lo + 1;
            while (hi < n && has_field(spans_[hi], field_)) ++hi;
            if (hi - lo >= 2) {
                for (std::size_t i = lo; i < hi; ++i)
                    hashes_[i] = i > lo && spans_[i] == spans_[i - 1] ? hashes_[i - 1] : field_hash(*spans_[i], field_);
                stretch(lo, hi, 0);
            }
            lo = hi;
        }
    }

private:
    struct Run {
        std::size_t start, end;
    };
    // The runs of one value in a stretch: the first and last, how many.
    struct Value {
        std::size_t first, last, count;
        std::size_t weight = 0;
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    bool same(std::size_t i, std::size_t j) const {
        return hashes_[i] == hashes_[j] && same_field(spans_[i], spans_[j], field_);
    }
    void group(std::size_t start, std::size_t end, int level) {
        if (end - start >= 2)
            out_.push_back({start, end, field_, spans_[start], weights_(*spans_[start], field_), level});
    }

    // Spans [lo, hi), all with the field.
    void stretch(std::size_t lo, std::size_t hi, int depth) {
        std::vector<Run> runs;
        for (std::size_t i = lo; i < hi; ++i) {
            if (i > lo && same(i - 1, i)) runs.back().end = i + 1;
            else runs.push_back({i, i + 1});
        }
        const auto runs_only = [&] {
            for (const Run& r : runs) group(r.start, r.end, depth);
        };
        if (runs.size() == 1 || depth == kMaxDepth) return runs_only();

        // The runs by value: equal hashes first, then equal values among them;
        // `next[k]` is the next run of run k's value.
        std::vector<std::size_t> order(runs.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const std::uint64_t x = hashes_[runs[a].start], y = hashes_[runs[b].start];
            return x != y ? x < y : a < b;
        });
        std::vector<Value> values;
        std::vector<std::size_t> next(runs.size(), kNone);
        for (std::size_t b = 0; b < order.size();) {
            std::size_t e = b + 1;
            while (e < order.size() && hashes_[runs[order[e]].start] == hashes_[runs[order[b]].start]) ++e;
            const std::size_t first_value = values.size();
            for (std::size_t x = b; x < e; ++x) {
                const std::size_t k = order[x];
                std::size_t v = first_value;
                while (v < values.size() && !same(runs[values[v].first].start, runs[k].start)) ++v;
                if (v == values.size()) {
                    values.push_back({k, k, 0});
                } else {
                    next[values[v].last] = k;
                    values[v].last = k;
                }
                ++values[v].count;
            }
            b = e;
        }

        std::vector<std::size_t> candidates;
        for (std::size_t v = 0; v < values.size(); ++v) {
            if (values[v].count < 2) continue;
            values[v].weight = (values[v].count - 1) * weights_(*spans_[runs[values[v].first].start], field_);
            candidates.push_back(v);
        }
        std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            return values[a].weight != values[b].weight ? values[a].weight > values[b].weight
                                                        : values[a].first < values[b].first;
        });
        std::map<std::size_t, std::size_t> taken;  // by the start of its first run
        const auto end_of = [&](std::size_t v) { return runs[values[v].last].end; };
        for (std::size_t v : candidates) {
            const std::size_t start = runs[values[v].first].start, end = end_of(v);
            const auto after = taken.lower_bound(start);
            if (after != taken.end() && after->first < end) continue;
            if (after != taken.begin() && end_of(std::prev(after)->second) > start) continue;
            taken.emplace(start, v);
        }
        if (taken.empty()) return runs_only();

        std::size_t at = lo;
        for (const auto& [start, v] : taken) {
            if (at < start) stretch(at, start, depth + 1);
            group(start, end_of(v), depth);
            for (std::size_t k = values[v].first; next[k] != kNone; k = next[k])
                stretch(runs[k].end, runs[next[k]].start, depth + 1);
            at = end_of(v);
        }
        if (at < hi) stretch(at, hi, depth + 1);
    }

    const std::vector<const SpanAttributes*>& spans_;
    Field field_;
    Weights& weights_;
    std::vector<Interval>& out_;
    std::vector<std::uint64_t> hashes_;
};

// The intervals of all fields as groups that nest: in order of their start
// (the longer first), each inside the innermost group still open. One that
// reaches past the end of open groups is cut at the first such end (the
// rest waits as an interval of its own), unless cutting those groups where
// it starts costs less: their values wait to be stated again inside it. A
// rest of an interval that meets a group of one painted inside it (of its
// own attribute) is left out where they meet: it holds none of its spans
// there, as an interval inside another of its attribute lies between that
// one's runs. One over the same spans as the innermost group joins it; of
// two over the same spans, the outer one of an attribute goes first.
std::vector<AttributeGroup> nest(std::vector<Interval> intervals) {
    const auto before = [](const Interval& x, const Interval& y) {
        if (x.start != y.start) return x.start < y.start;
        if (x.end != y.end) return x.end > y.end;
        return x.field != y.field ? x.field < y.field : x.level < y.level;
    };
    const auto after = [&](const Interval& x, const Interval& y) { return before(y, x); };
    std::sort(intervals.begin(), intervals.end(), before);
    std::priority_queue<Interval, std::vector<Interval>, decltype(after)> rests(after);
    std::vector<AttributeGroup> out;
    std::vector<std::array<Interval, kFields>> held;  // what each group's values came from
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < intervals.size() || !rests.empty();) {
        Interval j{};
        if (!rests.empty() && (k == intervals.size() || before(rests.top(), intervals[k]))) {
            j = rests.top();
            rests.pop();
        } else {
            j = intervals[k++];
        }
        while (!open.empty() && out[open.back()].end <= j.start) open.pop_back();
        // A rest inside a group of an interval painted inside it.
        const FieldMask bit = field_bit(j.field);
        const auto f = static_cast<std::size_t>(j.field);
        const auto inner = std::find_if(open.begin(), open.end(), [&](std::size_t g) {
            return (out[g].fields & bit) && held[g][f].level > j.level;
        });
        if (inner != open.end()) {
            if (out[*inner].end < j.end) rests.push({out[*inner].end, j.end, j.field, j.value, j.weight, j.level});
            continue;
        }
        // The open groups that end inside it: the innermost ones.
        std::size_t crossing = open.size(), theirs = 0;
        for (; crossing > 0 && out[open[crossing - 1]].end < j.end; --crossing)
            for (const Interval& h : held[open[crossing - 1]]) theirs += h.weight;
        if (crossing < open.size() && theirs < j.weight * (open.size() - crossing)) {
            for (std::size_t c = crossing; c < open.size(); ++c) {
                AttributeGroup& g = out[open[c]];
                for (std::size_t m = 0; m < kFields; ++m) {
                    if (!(g.fields & field_bit(static_cast<Field>(m)))) continue;
                    Interval rest = held[open[c]][m];
                    rest.start = j.start;
                    rest.end = g.end;
                    rests.push(rest);
                }
                g.end = j.start;
                if (g.end - g.start < 2) g.fields = 0;  // no group: dropped below
            }
            open.resize(crossing);
        } else if (crossing < open.size()) {
            rests.push({out[open.back()].end, j.end, j.field, j.value, j.weight, j.level});
            j.end = out[open.back()].end;
        }
        if (j.end - j.start < 2) continue;
        if (!open.empty()) {
            AttributeGroup& top = out[open.back()];
            if (top.start == j.start && top.end == j.end && !(top.fields & bit)) {
                top.fields |= bit;
                top.values[f] = j.value;
                held[open.back()][f] = j;
                continue;
            }
        }
        AttributeGroup g{j.start, j.end, bit, {}};
        g.values[f] = j.value;
        out.push_back(g);
        held.emplace_back()[f] = j;
        open.push_back(out.size() - 1);
    }
    std::erase_if(out, [](const AttributeGroup& g) { return g.fields == 0; });
    return out;
}

}  // namespace

std::vector<AttributeGroup> attribute_groups(const Rubric& rubric, FieldMask written) {
    const std::size_t n = rubric.span_count();
    if (n < 2) return {};
    std::vector<const SpanAttributes*> spans(n);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        spans[i] = rubric.span(i).attributes;
        any = any || spans[i];
    }
    if (!any) return {};
    std::vector<Interval> intervals;
    Weights weights;
    for (std::size_t f = 0; f < kFields; ++f) {
        const auto field = static_cast<Field>(f);
        if (written & field_bit(field)) Painter(spans, field, weights, intervals).paint();
    }
    return nest(std::move(intervals));
}

}  // namespace rubric::component
