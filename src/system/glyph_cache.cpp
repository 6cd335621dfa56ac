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
    const std::size_t budget = shard_budget_.load(std::memory_order_relaxed);
    if (bytes > budget) return entry;
    Shard& s = shard(key);
    std::lock_guard<std::mutex> lock(s.lock);
    if (const auto it = s.index.find(key); it != s.index.end()) {
        s.bytes -= cost(*it->second->second);
        s.order.erase(it->second);
        s.index.erase(it);
    }
    s.order.emplace_front(key, entry);
    try {
        s.index.emplace(key, s.order.begin());
    } catch (...) {
        s.order.pop_front();
        throw;
    }
    s.bytes += bytes;
    trim(s, budget);
    return entry;
}

void GlyphCache::trim(Shard& s, std::size_t budget) {
    while (s.bytes > budget && !s.order.empty()) {
        const auto& [key, entry] = s.order.back();
        s.bytes -= cost(*entry);
        s.index.erase(key);
        s.order.pop_back();
    }
}

void GlyphCache::set_budget(std::size_t bytes) {
    const std::size_t share = bytes / kShards;
    shard_budget_.store(share, std::memory_order_relaxed);
    for (Shard& s : shards_) {
        std::lock_guard<std::mutex> lock(s.lock);
        trim(s, share);
    }
}

std::size_t GlyphCache::bytes() {
    std::size_t total = 0;
    for (Shard& s : shards_) {
        std::lock_guard<std::mutex> lock(s.lock);
        total += s.bytes;
    }
    return total;
}

}  // namespace rubric
