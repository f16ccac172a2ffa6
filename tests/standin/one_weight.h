// A module whose last input is the points' weights, called with one weight
// and with that weight repeated for every point: every output has the same
// bits, on one thread and on several.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "standin/environment.h"
#include "standin/module_call.h"

namespace standin {

inline void expectOneWeightForEveryPoint(int nlhs, std::vector<mxArray*> inputs, int weight_slot, int npoints) {
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    setVariable("CUBETOOLS_THREADS", threads);
    inputs[weight_slot] = doubleArray({static_cast<mwSize>(npoints), 1}, std::vector<double>(npoints, 0.75));
    const CallResult every = callModule(nlhs, inputs);
    inputs[weight_slot] = doubleArray({1, 1}, {0.75});
    const CallResult one = callModule(nlhs, inputs);
    unsetVariable("CUBETOOLS_THREADS");
    ASSERT_FALSE(every.error) << every.error->message;
    ASSERT_FALSE(one.error) << one.error->message;
    EXPECT_TRUE(one.broken_rules.empty()) << one.broken_rules.front();
    for (int k = 0; k < nlhs; ++k) {
      ASSERT_EQ(numel(one.outputs[k]), numel(every.outputs[k])) << "output " << k + 1;
      const std::size_t bytes = static_cast<std::size_t>(numel(one.outputs[k])) * sizeof(double);
      EXPECT_EQ(std::memcmp(doubles(one.outputs[k]), doubles(every.outputs[k]), bytes), 0) << "output " << k + 1;
    }
  }
}

// n points spread over [1, 1 + spread[a]) on each axis (N x 3).
inline mxArray* spreadPoints(int n, const double spread[3]) {
  std::vector<double> p(3 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) p[i + a * n] = 1.0 + spread[a] * ((i * (a + 7) * 2654435761u) % 10007) / 10007.0;
  }
  return doubleArray({static_cast<mwSize>(n), 3}, p);
}

}  // namespace standin
