#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace varediz::model {

// The `rows` index: from a `sym` to its row's position. Open addressing over 256 shards,
// picked by the top bits of the hash. A shard grows on its own, so growing moves at most a
// 256th of the entries: an update that adds symbols to a large store rehashes a few hundred
// entries under the lock, never all of them. Entries are only ever removed all at once.
class SymIndex {
public:
    static constexpr std::uint32_t kNotFound = 0xFFFFFFFF;
    static constexpr std::size_t kShards = 256;

    static std::uint64_t hash(std::string_view s) noexcept {
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
        const char* p = s.data();
        std::size_t n = s.size();
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            h = mix(h ^ w);
        }
        // The tail from whole loads (two overlapping ones for 4 to 7 bytes): a byte-wise copy
        // into a word stalls the load that reads the word back.
        if (n >= 4) {
            std::uint32_t lo, hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + n - 4, 4);
            h ^= std::uint64_t{hi} << 32 | lo;
        } else if (n > 0) {
            const auto b = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
            h ^= b(0) | b(n / 2) << 8 | b(n - 1) << 16;
        }
        return mix(h);
    }
    static std::size_t shard_of(std::uint64_t h) noexcept { return h >> 56; }

    // Starts loading where `find(h, ...)` looks first, for a lookup coming soon.
    void prefetch(std::uint64_t h) const noexcept {
        const Shard& s = shards_[shard_of(h)];
        if (!s.slots.empty()) __builtin_prefetch(s.slots.data() + (home(h) & (s.slots.size() - 1)));
    }

    // The position stored for `sym`, whose hash is `h`; `sym_at(i)` gives the `sym` at
    // position i. kNotFound when there is none.
    template <class SymAt>
    std::uint32_t find(std::uint64_t h, std::string_view sym, SymAt&& sym_at) const noexcept {
        const Shard& s = shards_[shard_of(h)];
        if (s.slots.empty()) return kNotFound;
        const std::size_t mask = s.slots.size() - 1;
        const std::uint64_t tag = h & kTagMask;
        for (std::size_t i = home(h) & mask;; i = (i + 1) & mask) {
            const std::uint64_t e = s.slots[i];
            if (e == 0) return kNotFound;
            if ((e & kTagMask) == tag) {
                const auto pos = static_cast<std::uint32_t>(e - 1);
                if (sym_at(pos) == sym) return pos;
            }
        }
    }

    // Larger tables for the shards that `adds` more entries would fill past their limit,
    // allocated before anything changes. Throws std::bad_alloc; the index is unchanged.
    class Growth {
        friend class SymIndex;
        std::vector<std::pair<std::size_t, std::vector<std::uint64_t>>> tables;
    };
    Growth prepare(const std::array<std::uint32_t, kShards>& adds) const {
        Growth g;
        for (std::size_t k = 0; k < kShards; ++k) add_table(g, k, adds[k]);
        return g;
    }
    Growth prepare_one(std::uint64_t h) const {
        Growth g;
        add_table(g, shard_of(h), 1);
        return g;
    }
    // Moves the entries of each grown shard into its new table.
    void grow(Growth& g) noexcept {
        for (auto& [k, table] : g.tables) {
            Shard& s = shards_[k];
            const std::size_t mask = table.size() - 1;
            for (const std::uint64_t e : s.slots) {
                if (e == 0) continue;
                std::size_t i = home(e) & mask;
                while (table[i] != 0) i = (i + 1) & mask;
                table[i] = e;
            }
            s.slots.swap(table);  // the old table goes back into `g` and is freed with it
        }
    }
    // Adds an entry; the shard has room (prepare() and grow() made it).
    void insert(std::uint64_t h, std::uint32_t pos) noexcept {
        Shard& s = shards_[shard_of(h)];
        const std::size_t mask = s.slots.size() - 1;
        std::size_t i = home(h) & mask;
        while (s.slots[i] != 0) i = (i + 1) & mask;
        s.slots[i] = (h & kTagMask) | (std::uint64_t{pos} + 1);
        ++s.count;
    }

    void clear() noexcept {
        for (Shard& s : shards_) {
            std::fill(s.slots.begin(), s.slots.end(), 0);
            s.count = 0;
        }
    }
    void swap(SymIndex& other) noexcept { shards_.swap(other.shards_); }

    std::size_t bytes() const noexcept {
        std::size_t n = 0;
        for (const Shard& s : shards_) n += s.slots.capacity() * sizeof(std::uint64_t);
        return n;
    }

private:
    static constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ull;

    static std::uint64_t mix(std::uint64_t x) noexcept {
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 32;
        x *= 0x94d049bb133111ebull;
        return x ^ (x >> 29);
    }
    // A slot keeps only the high half of the hash, so the home slot is taken from it: a shard
    // grows from its own entries without the texts.
    static std::size_t home(std::uint64_t h_or_entry) noexcept { return static_cast<std::size_t>(h_or_entry >> 32); }
    // At most three quarters full keeps probe runs short.
    static bool fits(std::size_t n, std::size_t cap) { return n * 4 <= cap * 3; }

    void add_table(Growth& g, std::size_t k, std::size_t adds) const {
        if (adds == 0) return;
        const std::size_t need = shards_[k].count + adds;
        std::size_t cap = shards_[k].slots.size();
        if (fits(need, cap)) return;
        cap = std::max<std::size_t>(cap, 8);
        while (!fits(need, cap)) cap *= 2;
        g.tables.emplace_back(k, std::vector<std::uint64_t>(cap));
    }

    struct Shard {
        std::vector<std::uint64_t> slots;  // tag (high half of the hash) | position + 1; 0 is empty
        std::size_t count = 0;
    };
    std::array<Shard, kShards> shards_;
};

}  // namespace varediz::model
