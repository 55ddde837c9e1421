#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varediz::model {

// An optional text held once for every row that holds the same text: a feed names a few
// dozen sectors across 100,000 rows, so each row keeps a pointer instead of a text of its own.
// Reads and compares like std::optional<std::string>. A text is dropped with its last holder,
// so a feed that keeps sending new texts does not grow the process. Safe to create, copy and
// drop from any thread.
class SharedText {
public:
    SharedText() noexcept = default;
    SharedText(std::nullopt_t) noexcept {}
    // Finds or adds the text. Throws std::bad_alloc, and then holds nothing.
    SharedText(std::string_view text);
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const char* text) : SharedText(std::string_view(text)) {}
    SharedText(const std::optional<std::string>& text) {
        if (text) *this = SharedText(std::string_view(*text));
    }
    SharedText(const SharedText& other) noexcept : entry_(other.entry_) {
        if (entry_) entry_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText(other).swap(*this);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedText() {
        if (entry_) release(entry_);
    }
    void swap(SharedText& other) noexcept { std::swap(entry_, other.entry_); }

    bool has_value() const noexcept { return entry_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // Need a text, as std::optional's do.
    const std::string& operator*() const noexcept { return entry_->text; }
    const std::string* operator->() const noexcept { return &entry_->text; }
    operator std::optional<std::string>() const {
        return entry_ ? std::optional<std::string>(entry_->text) : std::nullopt;
    }

    // Equal texts share one entry while both are held, so comparing holders is comparing
    // addresses.
    friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.entry_ == b.entry_; }
    // Exact matches, so that std::optional's mixed comparison is never chosen.
    friend bool operator==(const SharedText& a, const std::optional<std::string>& b) noexcept {
        return a.has_value() == b.has_value() && (!b || *a == *b);
    }
    friend bool operator==(const SharedText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a && *a == b; }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a == std::string_view(b); }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a == std::string_view(b); }

    // How many distinct texts are held now, for tests.
    static std::size_t distinct_count();

private:
    struct Entry {
        std::atomic<std::size_t> refs;
        std::string text;
    };
    static void release(Entry* entry) noexcept;

    Entry* entry_ = nullptr;
};

}  // namespace varediz::model
