// The committed golden bits: one line "module case output sha256" per output
// of each case, hashed over the output's bytes (little-endian, every NaN as
// the one quiet NaN 0x7ff8000000000000).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "golden/sha256.h"

namespace golden {

// Deterministic on every compiler and target: splitmix64, and doubles from
// its top 53 bits with one multiplication each.
struct Stream {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double in(double lo, double hi) { return lo + (hi - lo) * unit(); }
};

std::string hashDoubles(const double* d, std::size_t count);
std::string hashInt32s(const int32_t* d, std::size_t count);

// key "case output" -> hash, for one module.
std::map<std::string, std::string> readGolden(const std::string& module);

// Set CUBETOOLS_WRITE_GOLDEN to a file to write lines there instead of
// comparing; returns true when writing.
bool writingGolden();
void writeGoldenLine(const std::string& module, const std::string& key, const std::string& hash);

}  // namespace golden
