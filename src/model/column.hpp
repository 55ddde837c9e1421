#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace varediz::model {

// Whether a T may move to another address as a copy of its bytes, the old bytes then left
// unused: true of trivially copyable types, and declared where they are defined for others
// that hold nothing pointing into themselves.
template <class T>
inline constexpr bool kRelocatableByBytes = std::is_trivially_copyable_v<T>;

// Read-write pages straight from the system, given back when dropped, so that a large
// snapshot leaves no heap behind.
class Pages {
public:
    Pages() = default;
    // Throws std::bad_alloc, also when the address space is limited and full.
    explicit Pages(std::size_t bytes) {
        if (bytes == 0) return;
        bytes = round_up(bytes, page_size());
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        bytes_ = bytes;
    }
    Pages(Pages&& other) noexcept { swap(other); }
    Pages& operator=(Pages&& other) noexcept {
        Pages(std::move(other)).swap(*this);
        return *this;
    }
    ~Pages() {
        if (data_) ::munmap(data_, bytes_);
    }
    void swap(Pages& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(bytes_, other.bytes_);
    }

    char* data() const noexcept { return data_; }
    std::size_t bytes() const noexcept { return bytes_; }
    explicit operator bool() const noexcept { return data_ != nullptr; }

    // Maps the pages of bytes [from, to) now, in one call instead of one fault each. Changes
    // no byte, so others may read the bytes before `from` meanwhile.
    void prefault(std::size_t from, std::size_t to) const noexcept {
        to = std::min(to, bytes_);
        if (from >= to) return;
        const std::size_t page_from = from / page_size() * page_size();
#ifdef MADV_POPULATE_WRITE
        if (::madvise(data_ + page_from, round_up(to, page_size()) - page_from, MADV_POPULATE_WRITE) == 0) return;
#endif
        // An older kernel: touch each page, writing only bytes of the range, which nobody reads.
        for (std::size_t at = from; at < to; at = (at / page_size() + 1) * page_size())
            static_cast<volatile char*>(data_)[at] = 0;
    }

    static std::size_t page_size() noexcept {
        static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return size;
    }
    static std::size_t round_up(std::size_t bytes, std::size_t step) noexcept {
        return (bytes + step - 1) / step * step;
    }

private:
    char* data_ = nullptr;
    std::size_t bytes_ = 0;
};

namespace column_detail {
// Room is made ready in steps of at least this many bytes, to keep system calls few.
inline constexpr std::size_t kReadyStep = std::size_t{1} << 16;

// The elements that room for `n` makes ready, within `reserved`: n, rounded up to a step.
template <class T>
std::size_t ready_for(std::size_t n, std::size_t reserved) noexcept {
    constexpr std::size_t step = std::max<std::size_t>(1, kReadyStep / sizeof(T));
    return std::max(n, std::min(reserved, (n + step - 1) / step * step));
}

inline void check_size(std::size_t n, std::size_t size) {
    if (n > SIZE_MAX / 2 / size) throw std::bad_alloc();
}
}  // namespace column_detail

// A growable array in one run of memory, for the dense columns that views read as spans.
// Its pages are mapped in proportion to what it holds (twice what was asked for when it
// grows), so it fits a limited address space; growing past them moves the elements, as a
// vector does, by copying their bytes. Room is made in two steps, so that the column's only
// writer can make it while others read the column, and then take it in a moment under their
// lock: make_room() touches the pages the new elements need, or copies the elements into
// larger pages, without changing the column; take_room() then only switches to them.
template <class T>
class Column {
    static_assert(kRelocatableByBytes<T> && std::is_nothrow_move_constructible_v<T>);

public:
    Column() = default;
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;
    Column(Column&& other) noexcept { swap(other); }
    Column& operator=(Column&& other) noexcept {
        Column(std::move(other)).swap(*this);
        return *this;
    }
    ~Column() { clear(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Elements that fit in room made ready.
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

    struct Room {
        Pages pages;  // larger pages holding a copy of the elements; none when room is in place
        std::size_t ready = 0;
    };
    // Room for `n` elements, made without changing the column. Throws std::bad_alloc.
    Room make_room(std::size_t n) const {
        Room room;
        if (n <= capacity_) {
            room.ready = capacity_;
            return room;
        }
        if (n <= reserved_) {
            room.ready = column_detail::ready_for<T>(n, reserved_);
            pages_.prefault(size_ * sizeof(T), room.ready * sizeof(T));
            return room;
        }
        column_detail::check_size(n, sizeof(T));
        room.pages = Pages(2 * n * sizeof(T));
        room.ready = column_detail::ready_for<T>(n, room.pages.bytes() / sizeof(T));
        room.pages.prefault(0, room.ready * sizeof(T));
        if (size_ > 0) std::memcpy(room.pages.data(), static_cast<const void*>(data_), size_ * sizeof(T));
        return room;
    }
    // Takes room that make_room() made for the column as it is now. Pages that it leaves
    // stay in `room`, to be given back when that is dropped; their elements live on in the
    // new pages, so they are not destroyed.
    void take_room(Room& room) noexcept {
        if (room.pages) {
            pages_.swap(room.pages);
            data_ = reinterpret_cast<T*>(pages_.data());
            reserved_ = pages_.bytes() / sizeof(T);
        }
        capacity_ = std::max(capacity_, room.ready);
    }
    // Room for `n` elements. Throws std::bad_alloc and then leaves the column unchanged.
    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        Room room = make_room(n);
        take_room(room);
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

    void swap(Column& other) noexcept {
        pages_.swap(other.pages_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(reserved_, other.reserved_);
    }

private:
    Pages pages_;
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // elements in pages made ready (touched)
    std::size_t reserved_ = 0;  // elements in the pages
};

// A growable array whose elements never move, for elements that cannot move by their bytes
// (rows with strings that point into themselves). It grows by segments of pages, each as large
// as all before it together, so that it takes address space in proportion to what it holds
// and an element is found from its index with a few operations. Room is made in the same two
// steps as Column's.
template <class T>
class StableColumn {
    static_assert(std::is_nothrow_move_constructible_v<T>);
    static constexpr std::size_t kMaxSegments = 48;
    static constexpr std::size_t kMinFirst = 64;

public:
    StableColumn() = default;
    StableColumn(const StableColumn&) = delete;
    StableColumn& operator=(const StableColumn&) = delete;
    StableColumn(StableColumn&& other) noexcept { swap(other); }
    StableColumn& operator=(StableColumn&& other) noexcept {
        StableColumn(std::move(other)).swap(*this);
        return *this;
    }
    ~StableColumn() { clear(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Elements that fit in room made ready.
    std::size_t capacity() const noexcept { return capacity_; }

    // Segment k holds the elements from first() * (2^k - 1) on, first() << k of them.
    T& operator[](std::size_t i) noexcept {
        const std::size_t k = segment_of(i);
        return segment(k)[i - segment_begin(k)];
    }
    const T& operator[](std::size_t i) const noexcept { return const_cast<StableColumn&>(*this)[i]; }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const noexcept { return *at_; }
        pointer operator->() const noexcept { return at_; }
        const_iterator& operator++() noexcept {
            if (++i_ < column_->size_ && ++at_ == segment_end_) seek();
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.i_ == b.i_; }

    private:
        friend class StableColumn;
        const_iterator(const StableColumn* column, std::size_t i) noexcept : column_(column), i_(i) {
            if (i_ < column_->size_) seek();
        }
        void seek() noexcept {
            const std::size_t k = column_->segment_of(i_);
            at_ = column_->segment(k) + (i_ - column_->segment_begin(k));
            segment_end_ = column_->segment(k) + (column_->first() << k);
        }

        const StableColumn* column_ = nullptr;
        std::size_t i_ = 0;
        const T* at_ = nullptr;
        const T* segment_end_ = nullptr;
    };
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size_}; }

    struct Room {
        std::vector<Pages> segments;  // new segments, in order
        unsigned shift = 0;           // for the first segment: log2 of its size
        std::size_t ready = 0;
    };
    // Room for `n` elements, made without changing the column. Throws std::bad_alloc.
    Room make_room(std::size_t n) const {
        Room room;
        room.ready = capacity_;
        if (n <= capacity_) return room;
        room.shift = count_ > 0 ? shift_ : static_cast<unsigned>(std::bit_width(std::max(n, kMinFirst) - 1));
        column_detail::check_size(n, sizeof(T));
        std::size_t reserved = reserved_;
        for (std::size_t k = count_; reserved < n; ++k) {
            if (k == kMaxSegments) throw std::bad_alloc();
            room.segments.emplace_back((std::size_t{1} << room.shift << k) * sizeof(T));
            reserved += std::size_t{1} << room.shift << k;
        }
        room.ready = column_detail::ready_for<T>(n, reserved);
        // Touch what the new elements take, segment by segment.
        for (std::size_t k = 0; (k < count_ + room.segments.size()); ++k) {
            const std::size_t begin = ((std::size_t{1} << k) - 1) << room.shift;
            const std::size_t end = begin + (std::size_t{1} << room.shift << k);
            const std::size_t from = std::max(begin, size_), to = std::min(end, room.ready);
            if (from >= to) continue;
            const Pages& pages = k < count_ ? segments_[k] : room.segments[k - count_];
            pages.prefault((from - begin) * sizeof(T), (to - begin) * sizeof(T));
        }
        return room;
    }
    // Takes room that make_room() made for the column as it is now.
    void take_room(Room& room) noexcept {
        if (count_ == 0) shift_ = room.shift;
        for (Pages& pages : room.segments) {
            reserved_ += first() << count_;
            segments_[count_++] = std::move(pages);
        }
        capacity_ = std::max(capacity_, room.ready);
    }
    // Room for `n` elements. Throws std::bad_alloc and then leaves the column unchanged.
    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        Room room = make_room(n);
        take_room(room);
    }

    // Needs room: size() < capacity().
    void push_back(T&& x) noexcept {
        new (&(*this)[size_]) T(std::move(x));
        ++size_;
    }

    // Keeps the pages, as a vector keeps its capacity.
    void clear() noexcept {
        for (std::size_t k = 0; k < count_ && segment_begin(k) < size_; ++k)
            std::destroy_n(segment(k), std::min(first() << k, size_ - segment_begin(k)));
        size_ = 0;
    }

    void swap(StableColumn& other) noexcept {
        segments_.swap(other.segments_);
        std::swap(count_, other.count_);
        std::swap(shift_, other.shift_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(reserved_, other.reserved_);
    }

private:
    std::size_t first() const noexcept { return std::size_t{1} << shift_; }
    std::size_t segment_of(std::size_t i) const noexcept { return std::bit_width((i >> shift_) + 1) - 1; }
    std::size_t segment_begin(std::size_t k) const noexcept { return ((std::size_t{1} << k) - 1) << shift_; }
    T* segment(std::size_t k) const noexcept { return reinterpret_cast<T*>(segments_[k].data()); }

    std::array<Pages, kMaxSegments> segments_;
    std::size_t count_ = 0;  // segments in use
    unsigned shift_ = 0;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // elements in pages made ready (touched)
    std::size_t reserved_ = 0;  // elements in the segments
};

}  // namespace varediz::model
