// The Divar's reader of FTP listing lines: the line's bytes as a server sends them, decoded and split
// into fields. A name must always be the end of the line itself, never a text the server did not send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FtpListLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  QString line;
  if (!FtpListLine::decode(std::string(reinterpret_cast<const char*>(data), size), line)) return 0;
  FtpListLine fields;
  if (FtpListLine::parse(line, fields) != FtpListLine::Shape::Entry) return 0;
  if (!line.endsWith(fields.name)) abort();
  if (fields.form != FtpListLine::Form::DosOther && fields.size.isEmpty()) abort();
  return 0;
}
