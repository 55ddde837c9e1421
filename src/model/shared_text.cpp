#include "model/shared_text.hpp"

#include <mutex>
#include <unordered_map>

namespace varediz::model {

namespace {
struct Table {
    std::mutex mutex;
    // Keyed by the entries' own texts.
    std::unordered_map<std::string_view, void*> entries;
};

// Never destroyed: rows in static storage may drop their texts after the table would be.
Table& table() {
    static Table* const t = new Table;
    return *t;
}
}  // namespace

SharedText::SharedText(std::string_view text) {
    Table& t = table();
    std::lock_guard guard(t.mutex);
    if (auto it = t.entries.find(text); it != t.entries.end()) {
        entry_ = static_cast<Entry*>(it->second);
        entry_->refs.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    auto* entry = new Entry{{1}, std::string(text)};
    try {
        t.entries.emplace(entry->text, entry);
    } catch (...) {
        delete entry;
        throw;
    }
    entry_ = entry;
}

// A count never reaches zero outside the table's lock, and texts are only found and taken
// under it, so an entry found in the table is never one being dropped.
void SharedText::release(Entry* entry) noexcept {
    std::size_t n = entry->refs.load(std::memory_order_relaxed);
    while (n > 1)
        if (entry->refs.compare_exchange_weak(n, n - 1, std::memory_order_release, std::memory_order_relaxed)) return;
    Table& t = table();
    std::lock_guard guard(t.mutex);
    if (entry->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    t.entries.erase(std::string_view(entry->text));
    delete entry;
}

std::size_t SharedText::distinct_count() {
    Table& t = table();
    std::lock_guard guard(t.mutex);
    return t.entries.size();
}

}  // namespace varediz::model
