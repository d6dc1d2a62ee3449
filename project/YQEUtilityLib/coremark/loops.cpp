// Loop kernels: a running sum, a first difference, a tridiagonal sweep and an inner product over
// arrays of 4096 elements.
#include <cmath>
#include <vector>

#include "workload.h"

// One iteration: the kernels run 16150 times (workload.h).
constexpr int kWeight = 16150;

extern "C" int loops_main(int argc, char** argv, CoreMarkPrint print) {
  constexpr int kN = 4096;
  return coremark::runWorkload("loops-all-mid-10k-sp", argc, argv, print, kWeight, [] {
    std::vector<float> x(kN), y(kN), z(kN);
    for (int i = 0; i < kN; ++i) x[i] = 0.001f * i, y[i] = 1.0f / (1 + i);
    for (int i = 1; i < kN; ++i) x[i] += x[i - 1] * 0.5f;
    for (int i = 0; i + 1 < kN; ++i) z[i] = y[i + 1] - y[i];
    for (int i = 1; i < kN; ++i) z[i] = z[i] - z[i - 1] * y[i];
    float dot = 0;
    for (int i = 0; i < kN; ++i) dot += x[i] * y[i];
    return std::isfinite(dot) && dot > 0;
  });
}
