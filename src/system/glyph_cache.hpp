// Prepared glyphs kept across renders: each font system owns one cache,
// shared by every thread that draws with it and bounded by a byte budget.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "system/font.hpp"

namespace rubric {

class GlyphCache {
public:
    using Entry = std::shared_ptr<const PreparedGlyph>;
    // Which glyph of which font at which size (the size's bits).
    struct Key {
        const Font* font;
        std::uint32_t size_bits;
        GlyphIndex glyph;
        bool operator==(const Key&) const = default;
    };

    static constexpr std::size_t kDefaultBudget = std::size_t{32} << 20;

    explicit GlyphCache(std::size_t budget = kDefaultBudget) noexcept { set_budget(budget); }
    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;

    // The stored glyph, or nullptr. An entry stays usable after it is evicted.
    Entry find(const Key& key);
    // Stores `glyph` in place of any earlier entry for `key`, evicting the
    // least recently used entries over the budget; a glyph larger than its
    // share of the budget is returned without being kept.
    Entry insert(const Key& key, PreparedGlyph glyph);
    // A budget of 0 keeps nothing; entries over a smaller budget go at once.
    void set_budget(std::size_t bytes);
    // The bytes the entries are counted as.
    std::size_t bytes();

private:
    static constexpr std::size_t kShards = 16;  // independent locks, picked by key
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    using Order = std::list<std::pair<Key, Entry>>;  // most recently used first
    struct Shard {
        std::mutex lock;
        Order order;
        std::unordered_map<Key, Order::iterator, KeyHash> index;
        std::size_t bytes = 0;
    };
    static std::size_t cost(const PreparedGlyph& g) noexcept;
    Shard& shard(const Key& key) noexcept { return shards_[KeyHash{}(key) % kShards]; }
    void trim(Shard& s, std::size_t budget);

    std::array<Shard, kShards> shards_;
    std::atomic<std::size_t> shard_budget_{0};
};

}  // namespace rubric
