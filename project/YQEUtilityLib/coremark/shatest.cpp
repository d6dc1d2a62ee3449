// SHA-256 over 16 KiB with nettle.
#include <nettle/sha2.h>

#include <vector>

#include "workload.h"

// One iteration: the digest taken 485 times (workload.h).
constexpr int kWeight = 485;

extern "C" int shatest_main(int argc, char** argv, CoreMarkPrint print) {
  std::vector<uint8_t> data(16384);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  return coremark::runWorkload("sha-test", argc, argv, print, kWeight, [&] {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, data.size(), data.data());
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    uint8_t any = 0;
    for (uint8_t b : digest) any |= b;
    return any != 0;
  });
}
