#include "BLXKKZE/Common/Util/Utf8.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace Util {
namespace {

constexpr XMLSize_t kBlockSize = 64 * 1024;
constexpr size_t kBytesPerCharacter = 6;

struct Transcoder {
  Transcoder() {
    xercesc::XMLPlatformUtils::Initialize();
    xercesc::XMLTransService::Codes result;
    utf8.reset(xercesc::XMLPlatformUtils::fgTransService->makeNewTranscoderFor("UTF-8", result, kBlockSize));
  }
  std::unique_ptr<xercesc::XMLTranscoder> utf8;
  std::mutex lock;
};

Transcoder& Instance() {
  static Transcoder transcoder;
  return transcoder;
}

}  // namespace

std::string toUtf8(const std::u16string& text) {
  if (text.empty()) return {};
  Transcoder& t = Instance();
  if (!t.utf8) return {};
  std::vector<XMLByte> out(text.size() * kBytesPerCharacter + 1);
  XMLSize_t eaten = 0;
  std::lock_guard guard(t.lock);
  const XMLSize_t written =
      t.utf8->transcodeTo(reinterpret_cast<const XMLCh*>(text.data()), text.size(), out.data(), out.size() - 1, eaten,
                          xercesc::XMLTranscoder::UnRep_RepChar);
  return std::string(reinterpret_cast<const char*>(out.data()), written);
}

}  // namespace Util
