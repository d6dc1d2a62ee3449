#include "core_status.h"

#include <map>

#include "base/status.h"

namespace jovcoreapi {
namespace {

const std::map<int32_t, std::u16string>& errorTexts() {
  static const std::map<int32_t, std::u16string> table{
      {0, u""},
      {-1, u"Internal SDK error."},
      {-2, u"Unexpected error. Unrecognized internal error."},
      {-3, u"General error."},
      {-4, u"API call was passed an invalid handle."},
      {-5, u"API call was passed some other invalid parameter."},
      {-6, u"API call was not supported on the supplied handle."},
      {-7, u"API call was called while another operation was in progress on the supplied handle."},
      {-8, u"API call was denied because volume is corrupt"},
      {-9, u"API call was passed a invalid filename"},
      {-1000, u"Input/output error."},
      {-1099, u"API call was denied because IO retry over"},
      {-1100, u"File open error."},
      {-1200, u"File close error."},
      {-1300, u"File read error."},
      {-1400, u"File write error."},
      {-1500, u"File seek error."},
      {-2000, u"error in data content"},
      {-3001, u"Volume is already created"},
      {-3002, u"Disc Corrupted"},
      {-3003, u"No free space on the disc"},
      {-3004, u"Drive is busy"},
      {-3005, u"API call is invalid operation"},
      {-3006, u"File system driver error"},
      {-3007, u"Unsupported Files"},
      {-3008, u"File is already existed"},
      {-3009, u"Meta file parse error"},
      {-3010, u"file sharing violation"},
      {-3011, u"Invalid file access"},
      {-3012, u"Media write protected"},
      {-3101, u"File System driver's command error"},
      {-3201, u"CreateDirectory error"},
      {-3202, u"MoveFile error"},
      {-3203, u"DeleteFile error"},
      {-3204, u"RemoveDirectory error"},
      {-3205, u"SetFileAttributes error"},
      {-3206, u"SetFilePointer error"},
      {-3207, u"GetFileSize error"},
      {-3208, u"SetEndOfFile error"},
      {-3209, u"File is a directory."},
      {-9999, u"Not implemented."},
      {1000, u"No object found in searching."},
  };
  return table;
}

const std::map<int32_t, std::u16string>& userTexts() {
  static const std::map<int32_t, std::u16string> table{
      {-3002, u"The volume is corrupted."},
      {-3003, u"The disc has no space to write."},
      {-3005, u"The operation is illegal."},
      {-3007, u"The file is unsupported."},
      {-3008, u"The filename already exists."},
      {-3010, u"File sharing violation error occurred."},
      {-3012, u"The disc is write-protected."},
      {1000, u"The file is not found."},
  };
  return table;
}

const std::map<uint32_t, int32_t>& translation() {
  static const std::map<uint32_t, int32_t> table = [] {
    struct Group {
      int32_t code;
      std::initializer_list<uint32_t> results;
    };
    const Group groups[] = {
        {0, {0x82000022}},
        {-1, {0x81000001, 0x81000002, 0x82000001, 0x82000003, 0x82000004, 0x82000006, 0x82000007, 0x82000008,
              0x82000009, 0x8200000A, 0x8200000E, 0x8200000F, 0x82000012, 0x82000013, 0x8B000002}},
        {-4, {0x8800001C}},
        {-5, {0x8B000005}},
        {-8, {0x8B000006}},
        {-1000, {0x82000033}},
        {-1099, {0x82000019}},
        {-1100, {0x82000005, 0x8200001A, 0x86000001, 0x88000010, 0x8B000003}},
        {-1300, {0x81000006, 0x8200001F, 0x8200002B, 0x8600000D}},
        {-1400, {0x8200000D, 0x82000017, 0x8200002D}},
        {-1500, {0x82000010, 0x82000018}},
        {-3002, {0x8600000F}},
        {-3003, {0x81000005, 0x82000002, 0x82000023, 0x82000028, 0x86000013, 0x86000014}},
        {-3004, {0x81000004, 0x86000002, 0x8B000008}},
        {-3005, {0x8B000001}},
        {-3006, {0x8600000E}},
        {-3011, {0x8B000009, 0x8800001E}},
        {-3012, {0x88000013}},
        {-3101, {0x8200000B, 0x8200000C, 0x82000011, 0x82000014, 0x82000015, 0x82000016, 0x8200001D, 0x82000025,
                 0x82000026, 0x82000027, 0x8200002A, 0x8200002E, 0x8200002F, 0x82000030, 0x82000031, 0x82000032,
                 0x82000034, 0x82000035, 0x86000012, 0x88000011, 0x88000012, 0x8800001D, 0x8A000006}},
        {-3201, {0x8A000001}},
        {-3202, {0x8A000003}},
        {-3203, {0x82000029, 0x8A000004}},
        {-3204, {0x8A000002}},
        {-3205, {0x8200002C, 0x8A000005}},
        {-3206, {0x82000020, 0x82000021}},
        {-3207, {0x8200001C, 0x8B000004}},
        {-3208, {0x8200001E}},
        {-3209, {0x8B000007}},
    };
    std::map<uint32_t, int32_t> map;
    for (const auto& g : groups)
      for (uint32_t r : g.results) map.emplace(r, g.code);
    return map;
  }();
  return table;
}

// Why the writer gave a result: the core code's text is shared by many results (-1000 "Input/output
// error." is only ever a write out of the file's order), so a failure's message names the result's
// own reason as well.
const std::map<uint32_t, std::u16string>& writerReasons() {
  static const std::map<uint32_t, std::u16string> table{
      {0x81000005, u"the current disc has no room for the allocation"},
      {0x82000001, u"a record is missing, or the file was cut once already"},
      {0x82000005, u"a file could not be created or opened"},
      {0x8200000C, u"the file system refused an allocation"},
      {0x8200000D, u"a data or parity write failed"},
      {0x82000015, u"the drive's cache could not be synchronised"},
      {0x82000016, u"the drive's defect counter could not be read"},
      {0x82000017, u"a rewrite of the file failed"},
      {0x82000019, u"the write retries are used up"},
      {0x8200001A, u"the volume could not be opened for writing"},
      {0x8200001C, u"the size of a file could not be read"},
      {0x8200001D, u"the file's allocation could not be read"},
      {0x8200001E, u"the end of a file could not be set"},
      {0x8200001F, u"file data could not be read back"},
      {0x82000020, u"a file pointer could not be moved"},
      {0x82000021, u"a file pointer read back is negative"},
      {0x82000022, u"the file's times could not be set"},
      {0x82000023, u"the volume is full"},
      {0x82000026, u"the volume could not be marked dirty"},
      {0x82000029, u"the file could not be deleted at its close"},
      {0x8200002A, u"the file system refused to move a range of the file"},
      {0x8200002B, u"the file's information could not be read"},
      {0x8200002C, u"the file's attributes could not be set"},
      {0x8200002E, u"the track information could not be read"},
      {0x8200002F, u"a new track could not be made"},
      {0x82000030, u"a write could not be completed"},
      {0x82000032, u"the track's write resources could not be read"},
      {0x82000033, u"a write or cut out of the file's order (a file takes bytes only at its end)"},
      {0x82000034, u"the drive's performance could not be read"},
      {0x82000035, u"the file system refused to drop an allocation"},
      {0x86000001, u"the volume could not be opened"},
      {0x8600000D, u"the volume's file-system name could not be read"},
      {0x8600000E, u"the volume is not of this system's file system"},
      {0x86000014, u"the volume takes no more files or folders"},
      {0x88000010, u"the volume could not be opened or cannot be used"},
      {0x88000011, u"the volume refused privileged mode"},
      {0x88000012, u"the volume's mount information could not be read"},
      {0x88000013, u"the volume is write-protected"},
      {0x8800001C, u"a volume query or setting failed"},
      {0x8800001D, u"the volume could not leave privileged mode"},
      {0x8800001E, u"the file to rebuild was not found"},
      {0x8A000001, u"the folder could not be created"},
      {0x8A000002, u"the folder could not be removed"},
      {0x8A000003, u"the file could not be moved"},
      {0x8A000004, u"the file could not be deleted"},
      {0x8A000005, u"the file's attributes could not be set"},
      {0x8A000006, u"the volume could not be marked dirty"},
      {0x8B000001, u"no file is open for writing"},
      {0x8B000002, u"a buffer that must hold data is empty"},
      {0x8B000003, u"a file could not be opened"},
      {0x8B000005, u"a parameter is invalid"},
      {0x8B000007, u"the name is a folder's"},
      {0x8B000008, u"a file is open for writing"},
      {0x8B000009, u"no packed data waits to be written"},
      {0x8B00000A, u"the file does not exist"},
      {0x8B00000B, u"the file exists already"},
      {0x8B00000C, u"the file is not the volume's last written file (one written before it is kept as it is)"},
  };
  return table;
}

struct ThreadLastError {
  int32_t code = 0;
  std::u16string text;
};
thread_local ThreadLastError tls;

constexpr size_t kMaxTextChars = 255;

}  // namespace

std::u16string errorText(int32_t code) {
  auto it = errorTexts().find(code);
  return it == errorTexts().end() ? u"not defined error" : it->second;
}

std::u16string userText(int32_t code) {
  auto it = userTexts().find(code);
  return it == userTexts().end() ? u"" : it->second;
}

void storeLastError(int32_t code) { storeLastError(code, errorText(code)); }

void storeLastError(int32_t code, const std::u16string& text) {
  tls.code = code;
  tls.text = text.substr(0, std::min(text.find(u'\0'), kMaxTextChars));
}

int32_t lastErrorCode() { return tls.code; }
const std::u16string& lastErrorText() { return tls.text; }

int32_t translateWriterResult(uint32_t result) {
  auto it = translation().find(result);
  return it == translation().end() ? -1 : it->second;
}

WriterStatus::WriterStatus(uint32_t k) : kind(k), code(k == Success ? 0 : -1), message(k == Success ? u"" : errorText(-1)) {
  if (k != Success) CORE_LOG(DRULLogger::LogDebug, u"WriterStatus::WriterStatus", u"WriterStatus::STATUS=%d\n", k);
}

WriterStatus::WriterStatus(const DRULWriterException& e) : detail(e.writerStatus) {
  switch (static_cast<int>(e.repairStatus)) {
    case 0: kind = Failed; break;
    case 1: kind = Repaired; break;
    case 2: kind = Repair2; break;
    case 3: kind = Repair3; break;
    default: kind = Other; break;
  }
  code = translateWriterResult(detail);
  const auto reason = writerReasons().find(detail);
  message = errorText(code) + (reason == writerReasons().end() ? jov::Format(u" (0x%08X)", detail)
                                                               : jov::Format(u" (0x%08X: %ls)", detail, reason->second));
}

WriterStatus WriterStatus::fromStdException() {
  WriterStatus s;
  s.kind = Failed;
  s.code = -3;
  s.message = errorText(-3);
  return s;
}

WriterStatus WriterStatus::fromUnknownException() {
  WriterStatus s;
  s.kind = Failed;
  s.code = -2;
  s.message = errorText(-2);
  return s;
}

bool WriterStatus::check() const {
  if (kind == Success || kind == Accepted || kind == Repaired) return true;
  storeLastError(code, message);
  return false;
}

LastErrorGuard::~LastErrorGuard() {
  const uint32_t recorded = DRULWriterLastError::DRULLastErrorManager::get();
  if (recorded != 0) {
    SetLastError(recorded);
    storeLastError(0);
  }
}

}  // namespace jovcoreapi
