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
    // Stores `glyph` in place of any earlier entry for `key`, then evicts
    // entries, each the least recently used of its shard, until the whole
    // cache is within the budget; a glyph larger than a quarter of the budget
    // is returned without being kept.
    Entry insert(const Key& key, PreparedGlyph glyph);
    // A budget of 0 keeps nothing; entries over a smaller budget go at once.
    void set_budget(std::size_t bytes);
    // The bytes the entries are counted as.
    std::size_t bytes() const noexcept { return bytes_.load(std::memory_order_relaxed); }

    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };

private:
    static constexpr std::size_t kShards = 16;  // independent locks, picked by key
    using Order = std::list<std::pair<Key, Entry>>;  // most recently used first
    struct Shard {
        std::mutex lock;
        Order order;
        std::unordered_map<Key, Order::iterator, KeyHash> index;
        std::size_t bytes = 0;
    };
    static std::size_t cost(const PreparedGlyph& g) noexcept;
    Shard& shard(const Key& key) noexcept { return shards_[KeyHash{}(key) % kShards]; }
    // Drops the least recently used entry of `s`, with its lock held.
    void drop_oldest(Shard& s);
    // Evicts round the shards, one lock at a time, down to the budget.
    void trim();

    std::array<Shard, kShards> shards_;
    std::atomic<std::size_t> budget_{0};
    std::atomic<std::size_t> bytes_{0};   // over all shards
    std::atomic<std::size_t> victim_{0};  // the shard trimmed next
};

}  // namespace rubric
