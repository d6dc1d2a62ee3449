// A small neural net: a 16-12-4 perceptron trained one epoch by back-propagation on fixed patterns.
#include <cmath>
#include <vector>

#include "workload.h"

// One iteration: the epoch trained 49800 times (workload.h).
constexpr int kWeight = 49800;

extern "C" int nnet_test_main(int argc, char** argv, CoreMarkPrint print) {
  constexpr int kIn = 16, kHidden = 12, kOut = 4, kPatterns = 8;
  return coremark::runWorkload("nnet_test", argc, argv, print, kWeight, [] {
    std::vector<double> w1(kIn * kHidden), w2(kHidden * kOut);
    for (size_t i = 0; i < w1.size(); ++i) w1[i] = std::sin(double(i)) * 0.1;
    for (size_t i = 0; i < w2.size(); ++i) w2[i] = std::cos(double(i)) * 0.1;
    const auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    double error = 0;
    for (int p = 0; p < kPatterns; ++p) {
      double in[kIn], hidden[kHidden], out[kOut], target[kOut];
      for (int i = 0; i < kIn; ++i) in[i] = ((p >> (i % 3)) & 1) ? 1.0 : 0.0;
      for (int o = 0; o < kOut; ++o) target[o] = o == p % kOut ? 1.0 : 0.0;
      for (int h = 0; h < kHidden; ++h) {
        double s = 0;
        for (int i = 0; i < kIn; ++i) s += in[i] * w1[i * kHidden + h];
        hidden[h] = sigmoid(s);
      }
      double deltaOut[kOut];
      for (int o = 0; o < kOut; ++o) {
        double s = 0;
        for (int h = 0; h < kHidden; ++h) s += hidden[h] * w2[h * kOut + o];
        out[o] = sigmoid(s);
        deltaOut[o] = (target[o] - out[o]) * out[o] * (1 - out[o]);
        error += (target[o] - out[o]) * (target[o] - out[o]);
      }
      for (int h = 0; h < kHidden; ++h) {
        double back = 0;
        for (int o = 0; o < kOut; ++o) back += deltaOut[o] * w2[h * kOut + o];
        const double deltaHidden = back * hidden[h] * (1 - hidden[h]);
        for (int o = 0; o < kOut; ++o) w2[h * kOut + o] += 0.3 * deltaOut[o] * hidden[h];
        for (int i = 0; i < kIn; ++i) w1[i * kHidden + h] += 0.3 * deltaHidden * in[i];
      }
    }
    return std::isfinite(error) && error > 0;
  });
}
