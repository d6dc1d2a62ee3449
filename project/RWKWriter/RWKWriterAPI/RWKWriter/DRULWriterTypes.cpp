#include "RWKWriter/DRULWriterTypes.h"

#include <cstdio>
#include <utility>

namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

_DRUL_FILE_TYPE DrulFileTypeOf(uint32_t windowsFileType) {
  return windowsFileType <= DRUL_FILE_TYPE_PIPE ? static_cast<_DRUL_FILE_TYPE>(windowsFileType)
                                                : DRUL_FILE_TYPE_UNKNOWN_VALUE;
}

DRULWriterException::DRULWriterException(std::string message, uint32_t status, const WCHAR* sourceFile,
                                         const WCHAR* functionName, int line, DRULREPAIR_STATUS repairStatus)
    : writerStatus(status),
      repairStatus(repairStatus),
      sourceFile(sourceFile),
      functionName(functionName),
      line(line),
      message_(std::move(message)) {}

namespace DRULWriter {

SDKException::SDKException(const std::string& text, int code)
    : std::runtime_error(text + " (" + std::to_string(code) + ")"), code_(code) {}

}  // namespace DRULWriter

std::string FrontFailureMessage(const std::string& operation, uint32_t result) {
  return operation + " : KZE_RESULT=0x" + Hex(result);
}

std::string FileFailureMessage(const std::string& operation, uint32_t result) {
  return operation + " error : KZE_RESULT=0x" + Hex(result);
}
