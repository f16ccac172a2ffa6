// Checks one output of one case against the committed golden bits: the
// reference must give them, and so must the module.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "golden/golden_file.h"

namespace golden {

class GoldenTable {
 public:
  explicit GoldenTable(std::string module) : module_(std::move(module)), table_(readGolden(module_)) {}

  void expectReference(const std::string& key, const std::string& hash) {
    if (writingGolden()) {
      writeGoldenLine(module_, key, hash);
      return;
    }
    const auto it = table_.find(key);
    ASSERT_NE(it, table_.end()) << "no golden bits for " << module_ << " " << key;
    EXPECT_EQ(hash, it->second) << "reference differs from the golden bits: " << key;
  }

  void expectModule(const std::string& key, const std::string& hash) {
    if (writingGolden()) return;
    const auto it = table_.find(key);
    ASSERT_NE(it, table_.end()) << "no golden bits for " << module_ << " " << key;
    EXPECT_EQ(hash, it->second) << "module differs from the golden bits: " << key;
  }

 private:
  std::string module_;
  std::map<std::string, std::string> table_;
};

}  // namespace golden
