#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace varediz::model {

// A growable array whose elements stay where they are when it grows: it reserves address
// space for many elements up front and commits pages as it fills, so growing while the
// store's lock is held costs a page-table change, never a copy of what is stored. Only past
// the reservation does it move, like a vector. Pages come straight from the system and go
// back to it when the column is dropped, so a large snapshot leaves no heap behind.
template <class T>
class Column {
    static_assert(std::is_nothrow_move_constructible_v<T>);

public:
    Column() = default;
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    Column(Column&& other) noexcept { swap(other); }
    Column& operator=(Column&& other) noexcept {
        Column(std::move(other)).swap(*this);
        return *this;
    }
    ~Column() { release(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return capacity_; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    operator std::span<const T>() const noexcept { return {data_, size_}; }

    // Room for `n` elements. Throws std::bad_alloc and then leaves the column unchanged.
    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        if (n <= reserved_) {
            commit(n);
        } else {
            Column bigger;
            bigger.reserve_space(std::max({n, 2 * reserved_, kReserveElements}));
            bigger.commit(n);
            for (T& x : *this) new (bigger.data_ + bigger.size_++) T(std::move(x));
            swap(bigger);
        }
        prefault(n);
    }

    // Needs room: size() < capacity().
    void push_back(T&& x) noexcept { new (data_ + size_++) T(std::move(x)); }
    void push_back(const T& x) noexcept
        requires std::is_nothrow_copy_constructible_v<T>
    {
        new (data_ + size_++) T(x);
    }

    // Keeps the pages, as a vector keeps its capacity.
    void clear() noexcept {
        std::destroy(begin(), end());
        size_ = 0;
    }
    // As clear(), but ends the elements' lifetimes without running their destructors: for an
    // owner that has already released whatever they hold, so that dropping a large column does
    // not read every element again.
    void forget() noexcept { size_ = 0; }

    void swap(Column& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(reserved_, other.reserved_);
        std::swap(mapped_bytes_, other.mapped_bytes_);
        std::swap(committed_bytes_, other.committed_bytes_);
    }

private:
    // Address space is plentiful and costs nothing until touched: 16 million rows per column
    // before the first move.
    static constexpr std::size_t kReserveElements = std::size_t{1} << 24;
    // Pages are committed in steps of this many bytes, to keep system calls few.
    static constexpr std::size_t kCommitStep = std::size_t{1} << 20;
    static constexpr std::size_t kPrefaultBytes = std::size_t{1} << 18;
    static constexpr std::size_t kHugePage = std::size_t{1} << 21;

    static std::size_t page_size() noexcept {
        static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return size;
    }
    static std::size_t round_up(std::size_t bytes, std::size_t step) { return (bytes + step - 1) / step * step; }

    void reserve_space(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = round_up(n * sizeof(T), page_size());
        void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<T*>(p);
        mapped_bytes_ = bytes;
        reserved_ = bytes / sizeof(T);
    }

    // Makes the first `n` elements' pages writable; n <= reserved_. Writable private pages are
    // counted against the system's commit limit here, so running out fails now, not later.
    void commit(std::size_t n) {
        const std::size_t to = std::min(round_up(n * sizeof(T), kCommitStep), mapped_bytes_);
        if (to <= committed_bytes_) return;
        if (::mprotect(reinterpret_cast<char*>(data_) + committed_bytes_, to - committed_bytes_,
                       PROT_READ | PROT_WRITE) != 0)
            throw std::bad_alloc();
        committed_bytes_ = to;
        capacity_ = to / sizeof(T);
    }

    // A large reservation (a snapshot's) is about to be filled: map its pages in one call
    // instead of one fault each, and in huge pages where whole ones fit inside it, which
    // also makes giving them back cheap. Only whole huge pages within the filled range are
    // asked for, so no page becomes resident that would not be anyway. Advice only; when it
    // fails, the pages fault in as usual.
    void prefault(std::size_t n) noexcept {
        const std::size_t from = round_up(size_ * sizeof(T), page_size());
        const std::size_t to = round_up(n * sizeof(T), page_size());
        if (to < from + kPrefaultBytes) return;
        char* const base = reinterpret_cast<char*>(data_);
#ifdef MADV_HUGEPAGE
        const auto address = reinterpret_cast<std::uintptr_t>(base);
        const std::uintptr_t huge_from = round_up(address + from, kHugePage);
        const std::uintptr_t huge_to = (address + to) / kHugePage * kHugePage;
        if (huge_from < huge_to)
            ::madvise(reinterpret_cast<void*>(huge_from), huge_to - huge_from, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
        ::madvise(base + from, to - from, MADV_POPULATE_WRITE);
#endif
    }

    void release() noexcept {
        if (!data_) return;
        clear();
        ::munmap(data_, mapped_bytes_);
        data_ = nullptr;
        capacity_ = reserved_ = mapped_bytes_ = committed_bytes_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // elements in committed pages
    std::size_t reserved_ = 0;  // elements in reserved address space
    std::size_t mapped_bytes_ = 0;
    std::size_t committed_bytes_ = 0;  // writable, from the start; a multiple of the page size
};

}  // namespace varediz::model
