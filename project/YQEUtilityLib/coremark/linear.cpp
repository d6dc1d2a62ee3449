// Linear algebra: a 32 x 32 system solved by Gaussian elimination with partial pivoting.
#include <cmath>
#include <utility>
#include <vector>

#include "workload.h"

// One iteration: the system solved 1128 times (workload.h).
constexpr int kWeight = 1128;

extern "C" int linear_alg_main(int argc, char** argv, CoreMarkPrint print) {
  constexpr int kN = 32;
  return coremark::runWorkload("linear_alg", argc, argv, print, kWeight, [] {
    std::vector<double> a(kN * kN), x(kN, 1.0), b(kN, 0.0);
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) a[i * kN + j] = i == j ? kN : 1.0 / (1 + i + j);
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) b[i] += a[i * kN + j];  // the solution is all ones
    for (int col = 0; col < kN; ++col) {
      int pivot = col;
      for (int r = col + 1; r < kN; ++r)
        if (std::fabs(a[r * kN + col]) > std::fabs(a[pivot * kN + col])) pivot = r;
      for (int j = 0; j < kN; ++j) std::swap(a[col * kN + j], a[pivot * kN + j]);
      std::swap(b[col], b[pivot]);
      for (int r = col + 1; r < kN; ++r) {
        const double f = a[r * kN + col] / a[col * kN + col];
        for (int j = col; j < kN; ++j) a[r * kN + j] -= f * a[col * kN + j];
        b[r] -= f * b[col];
      }
    }
    for (int i = kN - 1; i >= 0; --i) {
      double s = b[i];
      for (int j = i + 1; j < kN; ++j) s -= a[i * kN + j] * x[j];
      x[i] = s / a[i * kN + i];
    }
    for (double v : x)
      if (std::fabs(v - 1.0) > 1e-9) return false;
    return true;
  });
}
