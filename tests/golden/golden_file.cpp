/*
 * Turns output arrays into hash text and keeps the table that text is compared with. Values become
 * bytes in a fixed order first, so equal bits give equal text whatever the host's byte order.
 * Reading keeps one module's lines in a map; writing appends lines of the same four-word layout.
 */
#include "golden/golden_file.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef GOLDEN_FILE
#error "GOLDEN_FILE must name the committed golden bits"
#endif

namespace golden {

namespace {

void appendLittleEndian(std::vector<unsigned char>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

}  // namespace

std::string hashDoubles(const double* d, std::size_t count) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    // Stays in place for a NaN, whose sign and payload may vary; otherwise exact bits count, so
    // 0.0 and -0.0 hash differently.
    uint64_t b = 0x7ff8000000000000u;
    if (!std::isnan(d[i])) std::memcpy(&b, &d[i], sizeof b);
    appendLittleEndian(bytes, b, 8);
  }
  return sha256Hex(bytes.data(), bytes.size());
}

std::string hashInt32s(const int32_t* d, std::size_t count) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < count; ++i) appendLittleEndian(bytes, static_cast<uint32_t>(d[i]), 4);
  return sha256Hex(bytes.data(), bytes.size());
}

std::map<std::string, std::string> readGolden(const std::string& module) {
  std::map<std::string, std::string> table;
  std::ifstream in(GOLDEN_FILE);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string m, name, output, hash;
    // A key is two words, as in "seed1 0", so it is joined again; a repeated key keeps its last
    // hash.
    if (words >> m >> name >> output >> hash && m == module) table[name + " " + output] = hash;
  }
  return table;
}

bool writingGolden() { return std::getenv("CUBETOOLS_WRITE_GOLDEN") != nullptr; }

void writeGoldenLine(const std::string& module, const std::string& key, const std::string& hash) {
  std::ofstream out(std::getenv("CUBETOOLS_WRITE_GOLDEN"), std::ios::app);
  out << module << " " << key << " " << hash << "\n";
}

}  // namespace golden
