#pragma once

// Runs of equal-sized UDP datagrams laid end to end in one buffer, sent in one system call
// where the kernel cuts them apart (GSO) and read in one where it joins them (GRO). Each
// datagram is `segment` bytes, the last of a run may be shorter.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace varediz::feed {

// Asks the kernel to join a run of datagrams into one read; false where it cannot (an older kernel).
inline bool enable_udp_gro(int fd) noexcept {
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on) == 0;
}

// One run, sent to `to` (nullptr on a connected socket) in one call. False when the kernel
// refused the run itself, so that the caller sends the datagrams one by one from then on; a
// full send buffer (the run counts as lost, QUIC sends it again) is no refusal.
inline bool send_udp_run(int fd, const sockaddr* to, socklen_t to_size, const std::uint8_t* data, std::size_t size,
                         std::size_t segment) noexcept {
    iovec payload{const_cast<std::uint8_t*>(data), size};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint16_t))> control{};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(to);
    message.msg_namelen = to ? to_size : 0;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto told = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(c), &told, sizeof told);
    return ::sendmsg(fd, &message, 0) >= 0 || errno == EAGAIN || errno == ENOBUFS;
}

struct UdpRun {
    std::size_t size;     // bytes read
    std::size_t segment;  // each datagram's size; `size` when the read held one datagram
};

// One read of a datagram, or of a run of them where GRO is on; nothing on an error (none waiting,
// or an error the socket reported).
inline std::optional<UdpRun> receive_udp_run(int fd, std::uint8_t* buffer, std::size_t capacity, bool gro) noexcept {
    iovec data{buffer, capacity};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control;
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (gro) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
    }
    const ssize_t got = ::recvmsg(fd, &message, 0);
    if (got < 0) return std::nullopt;
    UdpRun run{static_cast<std::size_t>(got), static_cast<std::size_t>(got)};
    for (cmsghdr* c = gro ? CMSG_FIRSTHDR(&message) : nullptr; c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_UDP || c->cmsg_type != UDP_GRO || c->cmsg_len < CMSG_LEN(sizeof(int))) continue;
        int told = 0;
        std::memcpy(&told, CMSG_DATA(c), sizeof told);
        if (told > 0) run.segment = static_cast<std::size_t>(told);
    }
    return run;
}

}  // namespace varediz::feed
