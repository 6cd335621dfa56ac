#include "component/tree.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace rubric::component {
namespace {

constexpr bool is_floating(Kind k) noexcept { return k == Kind::Float || k == Kind::Double; }

template <class T>
T load(const Blocks& b, std::size_t at) noexcept {
    T v;
    std::memcpy(&v, b.at(at), sizeof v);
    return v;
}

template <class T>
void store(Blocks& b, std::size_t at, T v) noexcept {
    std::memcpy(b.at(at), &v, sizeof v);
}

// A signed integer of 1 << shift bytes.
std::int64_t load_integer(const Blocks& b, std::size_t at, unsigned shift) noexcept {
    switch (shift) {
        case 0: return load<std::int8_t>(b, at);
        case 1: return load<std::int16_t>(b, at);
        case 2: return load<std::int32_t>(b, at);
        default: return load<std::int64_t>(b, at);
    }
}

void store_integer(Blocks& b, std::size_t at, unsigned shift, std::int64_t v) noexcept {
    switch (shift) {
        case 0: return store(b, at, static_cast<std::int8_t>(v));
        case 1: return store(b, at, static_cast<std::int16_t>(v));
        case 2: return store(b, at, static_cast<std::int32_t>(v));
        default: return store(b, at, v);
    }
}

// The fewest bytes, as a shift, that hold v.
unsigned shift_for(std::int64_t v) noexcept {
    if (v >= INT8_MIN && v <= INT8_MAX) return 0;
    if (v >= INT16_MIN && v <= INT16_MAX) return 1;
    if (v >= INT32_MIN && v <= INT32_MAX) return 2;
    return 3;
}

// Whether `text` is v as writers give it, in plain decimal.
bool is_plain(std::int64_t v, std::string_view text) noexcept {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)) == text;
}

bool same_bits(double a, double b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The value of a number's text, as the JSON reader reads it.
std::int64_t integer_of(std::string_view text) noexcept {
    std::int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

double double_of(std::string_view text) noexcept {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// Where a packed list starts after `size` bytes: at a multiple of 8, so that
// none of its elements spans two blocks.
constexpr std::size_t list_start(std::size_t size) noexcept { return (size + 7) & ~std::size_t{7}; }

}  // namespace

void Blocks::copy(std::size_t to, const Blocks& from, std::size_t at, std::size_t n) noexcept {
    while (n > 0) {
        const std::size_t run = std::min({n, kBlock - (to & kMask), kBlock - (at & kMask)});
        std::memcpy(this->at(to), from.at(at), run);
        to += run;
        at += run;
        n -= run;
    }
}

// ---------------------------------------------------------------------------
// Packing.

void Tree::start_pack(Kind kind, bool texts, std::string_view text) {
    pack_.kind = kind;
    pack_.texts = texts;
    pack_.base = texts ? text.data() : nullptr;
    pack_.shift = texts || kind == Kind::Double ? 3 : kind == Kind::Float ? 2 : 0;
    pack_.at = list_start(packed_.size());
}

std::size_t Tree::next_element() {
    const std::size_t at = pack_.at + (std::size_t{pack_.count} << pack_.shift);
    packed_.resize(at + (std::size_t{1} << pack_.shift));
    ++pack_.count;
    return at;
}

bool Tree::pack_text(std::string_view text) {
    const auto base = reinterpret_cast<std::uintptr_t>(pack_.base), at = reinterpret_cast<std::uintptr_t>(text.data());
    if (text.empty() || at < base || at - base > 0xFFFFFFFFu - text.size()) return false;
    const TextRef ref{static_cast<std::uint32_t>(at - base), static_cast<std::uint32_t>(text.size())};
    store(packed_, next_element(), ref);
    return true;
}

bool Tree::pack_integer(Kind kind, std::int64_t v, std::string_view text) {
    if (kind < Kind::Byte || kind > Kind::Long) return false;
    const bool plain = text.empty() || is_plain(v, text);
    if (pack_.count == 0) start_pack(kind, !plain, text);
    else if (kind != pack_.kind) return false;
    if (pack_.texts) return integer_of(text) == v && pack_text(text);
    if (!plain) return false;
    if (const unsigned shift = shift_for(v); shift > pack_.shift) {
        // Every element so far moves to its wider place, the last first.
        packed_.resize(pack_.at + (std::size_t{pack_.count} << shift));
        for (std::size_t i = pack_.count; i-- > 0;) {
            const std::int64_t e = load_integer(packed_, pack_.at + (i << pack_.shift), pack_.shift);
            store_integer(packed_, pack_.at + (i << shift), shift, e);
        }
        pack_.shift = static_cast<std::uint8_t>(shift);
    }
    store_integer(packed_, next_element(), pack_.shift, v);
    return true;
}

bool Tree::pack_floating(Kind kind, double v, std::string_view text) {
    if (!is_floating(kind)) return false;
    if (pack_.count == 0) start_pack(kind, !text.empty(), text);
    else if (kind != pack_.kind) return false;
    if (pack_.texts) return same_bits(double_of(text), v) && pack_text(text);
    if (!text.empty()) return false;
    if (kind == Kind::Double) {
        store(packed_, next_element(), v);
        return true;
    }
    const auto f = static_cast<float>(v);
    if (!same_bits(f, v)) return false;
    store(packed_, next_element(), f);
    return true;
}

void Tree::unpack() {
    packing_ = false;
    const Pack p = pack_;
    if (p.count == 0) return;  // nothing was placed, not even `at`
    for (std::uint32_t i = 0; i < p.count; ++i) {
        const Node e = element(p, i);
        push(p.kind) = e;
    }
    packed_.resize(p.at);
}

Tree::Node Tree::element(const Pack& p, std::uint32_t i) const noexcept {
    Node n;
    const std::size_t at = p.at + (std::size_t{i} << p.shift);
    if (p.texts) {
        const auto ref = load<TextRef>(packed_, at);
        n.text_data = p.base + ref.offset;
        n.text_size = ref.size;
        if (is_floating(p.kind)) n.number = double_of(n.text());
        else n.integer = integer_of(n.text());
    } else if (p.kind == Kind::Float) {
        n.number = load<float>(packed_, at);
    } else if (p.kind == Kind::Double) {
        n.number = load<double>(packed_, at);
    } else {
        n.integer = load_integer(packed_, at, p.shift);
    }
    return n;
}

// ---------------------------------------------------------------------------
// Building from other values.

void Tree::unwrap() {
    const Open o = open_.back();
    open_.pop_back();
    const std::uint32_t value = pending_.back();
    pending_.resize(o.first_pending);
    if (value + 1 == nodes_.size()) {
        // Nothing was built after the value (it has no nodes below it): it
        // moves into the object's place, and the members before it go.
        nodes_[o.node] = nodes_[value];
        kinds_[o.node] = kinds_[value];
        nodes_.resize(o.node + std::size_t{1});
        kinds_.resize(o.node + std::size_t{1});
    } else {
        pending_[o.first_pending - 1] = value;
    }
}

void Tree::copy(Value v) {
    const Kind k = v.kind();
    if (k == Kind::List && v.element_ == Value::kWhole && v.tree_->kinds_[v.node_] == kPacked) {
        // A packed list: its bytes at once, and the texts its elements are in.
        const Pack& from = v.tree_->pack_of(v.node_);
        push(Kind::List);
        const std::uint32_t index = last_node();
        kinds_[index] = kPacked;
        Pack p = from;
        p.at = list_start(packed_.size());
        const std::size_t bytes = std::size_t{p.count} << p.shift;
        packed_.resize(p.at + bytes);
        packed_.copy(p.at, v.tree_->packed_, from.at, bytes);
        if (p.texts) {
            std::size_t end = 0;
            for (std::uint32_t i = 0; i < p.count; ++i) {
                const auto ref = load<TextRef>(packed_, p.at + (std::size_t{i} << p.shift));
                end = std::max<std::size_t>(end, std::size_t{ref.offset} + ref.size);
            }
            p.base = own(std::string_view(from.base, end)).data();
        }
        nodes_[index].children.count = p.count;
        nodes_[index].children.first = static_cast<std::uint32_t>(packs_.size());
        packs_.push_back(p);
        return;
    }
    switch (k) {
        case Kind::Null: return null();
        case Kind::Bool: return boolean(v.boolean());
        case Kind::String: return string(own(v.string()));
        case Kind::Float:
        case Kind::Double: return floating(k, v.number(), own(v.number_text()));
        case Kind::List:
        case Kind::Object: {
            const bool object = k == Kind::Object;
            object ? open_object() : open_list();
            for (std::size_t i = 0, n = v.size(); i < n; ++i) {
                if (object) key(own(v.key(i)));
                copy(v.item(i));
            }
            return close();
        }
        default: return integer(k, v.integer(), own(v.number_text()));
    }
}

// ---------------------------------------------------------------------------
// Reading.

bool Value::boolean() const noexcept {
    const Tree::Node n = tree_->node_of(*this);
    return is_floating(kind()) ? n.number != 0 : n.integer != 0;
}

std::int64_t Value::integer() const noexcept {
    const Tree::Node n = tree_->node_of(*this);
    if (!is_floating(kind())) return n.integer;
    if (!(n.number > -9.2e18 && n.number < 9.2e18)) return 0;  // NaN and out of range read as 0
    return static_cast<std::int64_t>(n.number);
}

double Value::number() const noexcept {
    const Tree::Node n = tree_->node_of(*this);
    return is_floating(kind()) ? n.number : static_cast<double>(n.integer);
}

std::string_view Value::number_text() const noexcept {
    return is_number(kind()) ? tree_->node_of(*this).text() : std::string_view();
}

Value Value::get(std::string_view key) const noexcept {
    if (!is(Kind::Object)) return {};
    for (std::size_t i = size(); i-- > 0;) {
        const Value v = item(i);
        if (tree_->nodes_[v.node_].name() == key) return v;
    }
    return {};
}

}  // namespace rubric::component
