// SHA-256 of a byte string, as lowercase hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace golden {

std::string sha256Hex(const void* data, std::size_t size);

}  // namespace golden
