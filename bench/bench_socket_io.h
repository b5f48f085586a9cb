// Whole-buffer socket transfers for the benchmarks' raw clients and
// stand-in peers: they loop until every byte moved, and fail on a closed or
// broken connection.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

inline bool ReadFully(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool WriteFully(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}
