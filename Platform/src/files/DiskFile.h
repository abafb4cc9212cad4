// Reading files by descriptor, for the areas that need more of the open
// file than its bytes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>

namespace Platform {

// Closes the descriptor when the scope ends, however it ends.
struct ClosedAtEnd {
    int fd;
    ~ClosedAtEnd() { ::close(fd); }
};

// The rest of an open file; stops once more than `limit` bytes came, so the
// caller sees a file too large by the size. Throws std::runtime_error
// ("cannot read PATH: why") when a read fails.
std::string ReadOpenFile(int fd, const std::string& path, std::size_t limit);

}  // namespace Platform
