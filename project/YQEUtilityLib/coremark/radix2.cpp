// A radix-2 FFT of 1024 points, checked by the transform of a single tone.
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "workload.h"

// One iteration: the transform made 98 times (workload.h).
constexpr int kWeight = 98;

extern "C" int radix2_main(int argc, char** argv, CoreMarkPrint print) {
  constexpr int kN = 1024;
  return coremark::runWorkload("radix2-big-64k", argc, argv, print, kWeight, [] {
    std::vector<std::complex<double>> a(kN);
    for (int i = 0; i < kN; ++i) a[i] = std::cos(2 * M_PI * 8 * i / kN);
    for (int i = 1, j = 0; i < kN; ++i) {
      int bit = kN >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(a[i], a[j]);
    }
    for (int len = 2; len <= kN; len <<= 1) {
      const std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
      for (int i = 0; i < kN; i += len) {
        std::complex<double> u = 1;
        for (int k = 0; k < len / 2; ++k, u *= w) {
          const auto even = a[i + k], odd = a[i + k + len / 2] * u;
          a[i + k] = even + odd;
          a[i + k + len / 2] = even - odd;
        }
      }
    }
    return std::abs(std::abs(a[8]) - kN / 2.0) < 1e-6;
  });
}
