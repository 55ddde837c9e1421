#include <mutex>
#include <utility>

#include "model/message.hpp"

namespace varediz::model {

void handle_message(const StoreHandle& store, std::string_view text) {
    auto message = decode_message(text);
    if (!message) return;

    if (auto* snap = std::get_if<Snapshot>(&*message)) {
        RowMap fresh;
        fresh.reserve(snap->symbols.size());
        for (auto& row : snap->symbols) fresh.upsert(std::move(row));
        {
            std::lock_guard guard(store->mutex);
            store->state.rows.swap(fresh);
        }
        // `fresh` now holds the replaced rows; they are released here, outside the lock.
    } else if (auto* upd = std::get_if<Update>(&*message)) {
        std::lock_guard guard(store->mutex);
        for (auto& row : upd->symbols) store->state.rows.upsert(std::move(row));
    } else if (auto* ah = std::get_if<AfterHoursGainers>(&*message)) {
        {
            std::lock_guard guard(store->mutex);
            store->state.ah_rows.swap(ah->symbols);
        }
    }
}

}  // namespace varediz::model
