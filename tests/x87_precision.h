// The x87 precision of the calling thread, as tests/x87_precision.cpp sets
// it at start when asked.
#pragma once

namespace x87 {

bool requested53();
int precisionBits();  // 24, 53 or 64; 0 where there is no x87

}  // namespace x87
