// The value tree that component readers share: a JSON or SNBT text is read
// into a Tree, and the component rules walk the tree, whatever syntax it
// came from. Writers build a Tree too and print it in either syntax.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rubric::component {

// What a value is. SNBT's numeric types keep their kind so a writer can print
// them back; JSON numbers are Int when they are integers in range, else Double.
enum class Kind : std::uint8_t { Null, Bool, Byte, Short, Int, Long, Float, Double, String, List, Object };

constexpr bool is_number(Kind k) noexcept { return k >= Kind::Byte && k <= Kind::Double; }

class Tree;

// A value of a Tree, by handle: cheap to copy, valid while its Tree lives
// (and, for strings borrowed from the input, while the input lives).
class Value {
public:
    Value() noexcept = default;

    explicit operator bool() const noexcept { return tree_ != nullptr; }
    inline Kind kind() const noexcept;
    bool is(Kind k) const noexcept { return tree_ && kind() == k; }

    inline bool boolean() const noexcept;   // Bool; for numbers, non-zero
    std::int64_t integer() const noexcept;  // integral kinds (Bool as 0/1); doubles truncated
    double number() const noexcept;         // any number kind
    inline std::string_view string() const noexcept;  // String
    // The source text of a JSON number, for writing it back unchanged; empty
    // for values that were not read from JSON.
    std::string_view number_text() const noexcept;

    // List and Object: the number of elements or members, and each in order.
    inline std::size_t size() const noexcept;
    inline Value item(std::size_t i) const noexcept;
    inline std::string_view key(std::size_t i) const noexcept;  // Object members only
    // The value of the last member named `key`, or an empty Value.
    Value get(std::string_view key) const noexcept;

private:
    friend class Tree;
    Value(const Tree* tree, std::uint32_t node) noexcept : tree_(tree), node_(node) {}
    const Tree* tree_ = nullptr;
    std::uint32_t node_ = 0;
};

// A whole value, built by one reader through the calls below, in document
// order: open a container, give each element (for an object, `key` before
// each member's value), then `close`. The first value given is the root.
class Tree {
public:
    Value root() const noexcept { return nodes_.empty() ? Value() : Value(this, 0); }

    // Strings are borrowed: they must outlive the tree. `own` copies a string
    // into the tree and returns the copy, for strings a reader decoded.
    std::string_view own(std::string_view s) { return owned_.emplace_back(s); }

    void null() { push(Kind::Null); }
    void boolean(bool b) { push(Kind::Bool).integer = b; }
    // A number of an integral kind (Byte to Long), a Bool, or an Int from JSON.
    void integer(Kind kind, std::int64_t v, std::string_view text = {}) {
        Node& n = push(kind);
        n.integer = v;
        n.set_text(text);
    }
    void floating(Kind kind, double v, std::string_view text = {}) {
        Node& n = push(kind);
        n.number = v;
        n.set_text(text);
    }
    void string(std::string_view s) { push(Kind::String).set_text(s); }
    void open_list() { open(Kind::List); }
    void open_object() { open(Kind::Object); }
    void key(std::string_view k) { next_key_ = k; }
    void close() {
        const Open o = open_.back();
        open_.pop_back();
        Node& n = nodes_[o.node];
        const std::size_t count = pending_.size() - o.first_pending, at = links_.size();
        n.children.first = static_cast<std::uint32_t>(at);
        n.children.count = static_cast<std::uint32_t>(count);
        links_.insert(links_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(o.first_pending), pending_.end());
        pending_.resize(o.first_pending);
    }

    // Empties the tree, keeping its storage for the next value.
    void clear() noexcept {
        nodes_.clear();
        kinds_.clear();
        links_.clear();
        pending_.clear();
        open_.clear();
        next_key_ = {};
        owned_.clear();
    }
    // The containers open now.
    std::size_t depth() const noexcept { return open_.size(); }
    // The values held, and the values there is room for.
    std::size_t size() const noexcept { return nodes_.size(); }
    std::size_t capacity() const noexcept { return nodes_.capacity(); }
    // Room for `n` values, for a reader that can tell ahead.
    void reserve(std::size_t n) {
        nodes_.reserve(n);
        kinds_.reserve(n);
        links_.reserve(n);
    }

private:
    friend class Value;
    // 32 bytes; the kinds are kept apart, one byte each. A string or key
    // of 4 GiB or more is refused (std::length_error).
    struct Node {
        const char* text_data = nullptr;  // String: the string; numbers: JSON source text
        const char* name_data = nullptr;  // the member's key, when in an object
        std::uint32_t text_size = 0, name_size = 0;
        union {
            std::int64_t integer = 0;  // integral kinds and Bool
            double number;             // Float and Double
            struct {
                std::uint32_t count;  // number of children
                std::uint32_t first;  // index of the first child in links_
            } children;               // List and Object
        };
        std::string_view text() const noexcept { return {text_data, text_size}; }
        std::string_view name() const noexcept { return {name_data, name_size}; }
        void set_text(std::string_view s) {
            text_data = s.data();
            text_size = checked_size(s);
        }
    };
    static std::uint32_t checked_size(std::string_view s) {
        if (s.size() > 0xFFFFFFFFu) throw std::length_error("a string of 4 GiB or more in a value tree");
        return static_cast<std::uint32_t>(s.size());
    }
    struct Open {
        std::uint32_t node;
        std::size_t first_pending;  // where its children start in pending_
    };
    // A new value of `kind` in document order, its other fields cleared.
    [[gnu::always_inline]] Node& push(Kind kind) {
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        Node& n = nodes_.emplace_back();
        kinds_.push_back(kind);
        n.name_data = next_key_.data();
        n.name_size = checked_size(next_key_);
        next_key_ = {};
        if (!open_.empty()) pending_.push_back(index);
        return n;
    }
    void open(Kind kind) {
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        push(kind);
        open_.push_back({index, pending_.size()});
    }

    std::vector<Node> nodes_;
    std::vector<Kind> kinds_;
    std::vector<std::uint32_t> links_;    // children of each container, contiguous
    std::vector<std::uint32_t> pending_;  // children of the open containers
    std::vector<Open> open_;
    std::string_view next_key_;
    std::deque<std::string> owned_;
};

inline Kind Value::kind() const noexcept { return tree_->kinds_[node_]; }

inline bool Value::boolean() const noexcept {
    const auto& n = tree_->nodes_[node_];
    return kind() == Kind::Float || kind() == Kind::Double ? n.number != 0 : n.integer != 0;
}

inline std::string_view Value::string() const noexcept {
    return kind() == Kind::String ? tree_->nodes_[node_].text() : std::string_view();
}

inline std::size_t Value::size() const noexcept {
    const Kind k = kind();
    return k == Kind::List || k == Kind::Object ? tree_->nodes_[node_].children.count : 0;
}

inline Value Value::item(std::size_t i) const noexcept {
    return Value(tree_, tree_->links_[tree_->nodes_[node_].children.first + i]);
}

inline std::string_view Value::key(std::size_t i) const noexcept { return tree_->nodes_[item(i).node_].name(); }

}  // namespace rubric::component
