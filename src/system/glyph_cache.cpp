/*
 * Keeps prepared glyphs in shards, each with its own lock, a list in order of use and an index
 * into that list. A find moves its entry to the front; an insert adds there, then trims from the
 * back while the total exceeds the shared budget. Entries are shared pointers, so a glyph in use
 * outlives its removal.
 */
#include "system/glyph_cache.hpp"

#include <bit>

namespace rubric {

std::size_t GlyphCache::KeyHash::operator()(const Key& k) const noexcept {
    const auto font = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.font));
    std::uint64_t h = (std::uint64_t{k.size_bits} << 16 | k.glyph) ^ (font * 0x9E3779B97F4A7C15ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
}

std::size_t GlyphCache::cost(const PreparedGlyph& g) noexcept {
    // The bitmap, the record and about what the list and index nodes take.
    return g.bitmap.coverage.capacity() + sizeof(PreparedGlyph) + 128;
}

GlyphCache::Entry GlyphCache::find(const Key& key) {
    Shard& s = shard(key);
    std::lock_guard<std::mutex> lock(s.lock);
    const auto it = s.index.find(key);
    if (it == s.index.end()) return nullptr;
    s.order.splice(s.order.begin(), s.order, it->second);
    return it->second->second;
}

GlyphCache::Entry GlyphCache::insert(const Key& key, PreparedGlyph glyph) {
    const std::size_t bytes = cost(glyph);
    Entry entry = std::make_shared<const PreparedGlyph>(std::move(glyph));
    // A glyph costing over a quarter of the budget is returned but not kept: with a budget of
    // 1000, 250 fits and 251 does not.
    if (bytes > budget_.load(std::memory_order_relaxed) / 4) return entry;
    {
        Shard& s = shard(key);
        std::lock_guard<std::mutex> lock(s.lock);
        if (const auto it = s.index.find(key); it != s.index.end()) {
            const std::size_t old = cost(*it->second->second);
            s.bytes -= old;
            bytes_.fetch_sub(old, std::memory_order_relaxed);
            s.order.erase(it->second);
            s.index.erase(it);
        }
        s.order.emplace_front(key, entry);
        try {
            s.index.emplace(key, s.order.begin());
        } catch (...) {
            // Undo the list entry so the list and index still match; the byte counts have not been
            // raised yet.
            s.order.pop_front();
            throw;
        }
        s.bytes += bytes;
        bytes_.fetch_add(bytes, std::memory_order_relaxed);
    }
    // Runs after the shard's lock is released, since trim locks shards itself and may reach this
    // one.
    trim();
    return entry;
}

void GlyphCache::drop_oldest(Shard& s) {
    const auto& [key, entry] = s.order.back();
    const std::size_t bytes = cost(*entry);
    s.bytes -= bytes;
    bytes_.fetch_sub(bytes, std::memory_order_relaxed);
    // The key is a reference into the list node, so the index entry must go before the node does.
    s.index.erase(key);
    s.order.pop_back();
}

void GlyphCache::trim() {
    // A pass over every shard that finds them all empty ends it.
    std::size_t empty_in_a_row = 0;
    while (bytes_.load(std::memory_order_relaxed) > budget_.load(std::memory_order_relaxed) &&
           empty_in_a_row < kShards) {
        // Shards take turns, so what goes is the oldest entry of the next shard, not of the whole
        // cache.
        Shard& s = shards_[victim_.fetch_add(1, std::memory_order_relaxed) % kShards];
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.order.empty()) {
            ++empty_in_a_row;
        } else {
            empty_in_a_row = 0;
            drop_oldest(s);
        }
    }
}

void GlyphCache::set_budget(std::size_t bytes) {
    budget_.store(bytes, std::memory_order_relaxed);
    trim();
}

}  // namespace rubric
