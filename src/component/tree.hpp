// The value tree that component readers share: a JSON or SNBT text is read
// into a Tree, and the component rules walk the tree, whatever syntax it
// came from. Writers build a Tree too and print it in either syntax.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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
// (and, for strings borrowed from the input, while the input lives). An
// element of a list that the tree keeps packed (see Tree) is its list's
// value and the element's index.
class Value {
public:
    Value() noexcept = default;

    explicit operator bool() const noexcept { return tree_ != nullptr; }
    inline Kind kind() const noexcept;
    bool is(Kind k) const noexcept { return tree_ && kind() == k; }

    bool boolean() const noexcept;          // Bool; for numbers, non-zero
    std::int64_t integer() const noexcept;  // integral kinds (Bool as 0/1); doubles truncated
    double number() const noexcept;         // any number kind
    inline std::string_view string() const noexcept;  // String
    // The source text of a JSON number, for writing it back unchanged; empty
    // for values that were not read from JSON, and for an integer in a packed
    // list whose text is its plain decimal form (what writers give it anyway).
    std::string_view number_text() const noexcept;

    // List and Object: the number of elements or members, and each in order.
    inline std::size_t size() const noexcept;
    inline Value item(std::size_t i) const noexcept;
    inline std::string_view key(std::size_t i) const noexcept;  // Object members only
    // The value of the last member named `key`, or an empty Value.
    Value get(std::string_view key) const noexcept;

    // A number that tells this container (a list or object) apart from
    // every other of its tree, for what a walk keeps about the values it
    // meets again. (The elements of a packed list share their list's.)
    std::uint32_t id() const noexcept { return node_; }

private:
    friend class Tree;
    static constexpr std::uint32_t kWhole = 0xFFFFFFFF;  // element_ of a value that is a node
    Value(const Tree* tree, std::uint32_t node, std::uint32_t element = kWhole) noexcept
        : tree_(tree), node_(node), element_(element) {}
    const Tree* tree_ = nullptr;
    std::uint32_t node_ = 0;
    std::uint32_t element_ = kWhole;  // the index in the packed list node_, or kWhole
};

// Bytes in blocks that never move: what is kept in them grows without being
// copied, and takes no more room than its bytes and one block. A run of up
// to 8 bytes that starts at a multiple of its length stays in one block.
class Blocks {
public:
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return blocks_.size() << kShift; }
    std::byte* at(std::size_t offset) const noexcept { return blocks_[offset >> kShift].get() + (offset & kMask); }
    // Grows or shrinks to `n` bytes; the new ones are not set.
    void resize(std::size_t n) {
        while (capacity() < n) blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlock));
        size_ = n;
    }
    // `n` bytes of `from` at `at`, written here at `to` (within the size).
    void copy(std::size_t to, const Blocks& from, std::size_t at, std::size_t n) noexcept;
    void clear() noexcept { size_ = 0; }

private:
    static constexpr unsigned kShift = 12;
    static constexpr std::size_t kBlock = std::size_t{1} << kShift, kMask = kBlock - 1;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::size_t size_ = 0;
};

// A whole value, built by one reader through the calls below, in document
// order: open a container, give each element (for an object, `key` before
// each member's value), then `close`. The first value given is the root.
//
// A list whose elements are all numbers of one kind is kept packed, in the
// bytes its values need rather than a node each: an integer in the fewest
// of 1, 2, 4 or 8 bytes that hold every element, a float in 4, a double in
// 8; or, when the numbers came with source text that their values do not
// give back (JSON doubles, `-0`), as where each text is, its value read
// from it when asked. A list is packed while it is built, and turned into
// nodes as soon as an element does not fit: a value of another kind, or
// a number whose text or value the list cannot keep the way it keeps the
// others. Values address the elements of either kind of list alike.
class Tree {
public:
    Value root() const noexcept { return nodes_.empty() ? Value() : Value(this, 0); }

    // Strings are borrowed: they must outlive the tree. `own` copies a string
    // into the tree and returns the copy, for strings a reader decoded.
    std::string_view own(std::string_view s) { return s.empty() ? std::string_view() : owned_.emplace_back(s); }

    void null() { push(Kind::Null); }
    void boolean(bool b) { push(Kind::Bool).integer = b; }
    // A number of an integral kind (Byte to Long), a Bool, or an Int from JSON.
    void integer(Kind kind, std::int64_t v, std::string_view text = {}) {
        if (packing_ && pack_integer(kind, v, text)) return;
        Node& n = push(kind);
        n.integer = v;
        n.set_text(text);
    }
    void floating(Kind kind, double v, std::string_view text = {}) {
        if (packing_ && pack_floating(kind, v, text)) return;
        Node& n = push(kind);
        n.number = v;
        n.set_text(text);
    }
    void string(std::string_view s) { push(Kind::String).set_text(s); }
    void open_list() {
        open(Kind::List);
        packing_ = true;
        pack_ = Pack{};
    }
    void open_object() { open(Kind::Object); }
    void key(std::string_view k) { next_key_ = k; }
    void close() {
        const Open o = open_.back();
        open_.pop_back();
        Node& n = nodes_[o.node];
        if (packing_) {
            packing_ = false;
            if (pack_.count > 0) {
                kinds_[o.node] = kPacked;
                n.children.count = pack_.count;
                n.children.first = static_cast<std::uint32_t>(packs_.size());
                packs_.push_back(pack_);
                return;
            }
        }
        const std::size_t count = pending_.size() - o.first_pending, at = links_.size();
        n.children.first = static_cast<std::uint32_t>(at);
        n.children.count = static_cast<std::uint32_t>(count);
        links_.insert(links_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(o.first_pending), pending_.end());
        pending_.resize(o.first_pending);
    }
    // Closes the open object, which has a member and is not the root, as the
    // value of its last member: the object stands for that value where it
    // is (SNBT's wrapper of a list element).
    void unwrap();
    // A copy of `v`, of any tree, as the next value, its strings owned.
    void copy(Value v);

    // Empties the tree, keeping its storage for the next value.
    void clear() noexcept {
        nodes_.clear();
        kinds_.clear();
        links_.clear();
        pending_.clear();
        open_.clear();
        next_key_ = {};
        owned_.clear();
        packs_.clear();
        packed_.clear();
        packing_ = false;
    }
    // The containers open now.
    std::size_t depth() const noexcept { return open_.size(); }
    // The values held as nodes, and the values there is room for (a byte of
    // room for packed lists counting as one).
    std::size_t size() const noexcept { return nodes_.size(); }
    std::size_t capacity() const noexcept { return nodes_.capacity() + packed_.capacity(); }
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
                std::uint32_t first;  // index of the first child in links_; of a packed list, in packs_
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
    // The kind kept for a packed list, which Value tells as a List.
    static constexpr Kind kPacked = static_cast<Kind>(0xFF);
    // A packed list: its elements are 1 << shift bytes each in packed_ from
    // `at`, their values or, with `texts`, TextRefs from `base`.
    struct Pack {
        const char* base = nullptr;
        std::size_t at = 0;
        std::uint32_t count = 0;
        Kind kind = Kind::Null;
        std::uint8_t shift = 0;
        bool texts = false;
    };
    struct TextRef {
        std::uint32_t offset, size;
    };

    // A new value of `kind` in document order, its other fields cleared.
    [[gnu::always_inline]] Node& push(Kind kind) {
        if (packing_) unpack();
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
        push(kind);
        open_.push_back({last_node(), pending_.size()});
    }
    std::uint32_t last_node() const noexcept { return static_cast<std::uint32_t>(nodes_.size() - 1); }

    // Adding a number to the list being packed; false when it does not fit.
    bool pack_integer(Kind kind, std::int64_t v, std::string_view text);
    bool pack_floating(Kind kind, double v, std::string_view text);
    // The list's first element decides how it is packed.
    void start_pack(Kind kind, bool texts, std::string_view text);
    bool pack_text(std::string_view text);
    // The place of the next element, made room for.
    std::size_t next_element();
    // The list being packed, as the nodes it would have had.
    void unpack();

    const Pack& pack_of(std::uint32_t node) const noexcept { return packs_[nodes_[node].children.first]; }
    // Element i of a packed list as the node it stands for, and the node of
    // any value.
    Node element(const Pack& p, std::uint32_t i) const noexcept;
    Node node_of(const Value& v) const noexcept {
        return v.element_ == Value::kWhole ? nodes_[v.node_] : element(pack_of(v.node_), v.element_);
    }

    std::vector<Node> nodes_;
    std::vector<Kind> kinds_;
    std::vector<std::uint32_t> links_;    // children of each container, contiguous
    std::vector<std::uint32_t> pending_;  // children of the open containers
    std::vector<Open> open_;
    std::string_view next_key_;
    std::deque<std::string> owned_;
    std::vector<Pack> packs_;
    Blocks packed_;         // the elements of packed lists
    bool packing_ = false;  // whether the innermost open container is a list packed so far
    Pack pack_;             // that list
};

inline Kind Value::kind() const noexcept {
    const Kind k = tree_->kinds_[node_];
    if (k != Tree::kPacked) [[likely]] return k;
    return element_ == kWhole ? Kind::List : tree_->pack_of(node_).kind;
}

inline std::string_view Value::string() const noexcept {
    return kind() == Kind::String ? tree_->nodes_[node_].text() : std::string_view();
}

inline std::size_t Value::size() const noexcept {
    const Kind k = kind();
    return k == Kind::List || k == Kind::Object ? tree_->nodes_[node_].children.count : 0;
}

inline Value Value::item(std::size_t i) const noexcept {
    if (tree_->kinds_[node_] == Tree::kPacked) return Value(tree_, node_, static_cast<std::uint32_t>(i));
    return Value(tree_, tree_->links_[tree_->nodes_[node_].children.first + i]);
}

inline std::string_view Value::key(std::size_t i) const noexcept { return tree_->nodes_[item(i).node_].name(); }

}  // namespace rubric::component
