// Installer records and sessions: a small table of handle numbers, each a record (its fields as
// narrow text) or a session (the path of its log).
#include "win32/msi.h"

#include "base/status.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace {

struct Record {
  std::vector<std::string> fields;  // field 0 is the template
};
struct Session {
  std::filesystem::path log;
};
using Entry = std::variant<Record, Session>;

std::mutex g_mutex;
std::map<MSIHANDLE, Entry> g_handles;
MSIHANDLE g_next = 1;

MSIHANDLE Insert(Entry entry) {
  std::lock_guard lock(g_mutex);
  const MSIHANDLE handle = g_next++;
  g_handles.emplace(handle, std::move(entry));
  return handle;
}

// The template with every "[n]" of an existing field n replaced by that field's text; other
// brackets are kept as they are.
std::string Formatted(const Record& record) {
  const std::string& format = record.fields[0];
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '[') {
      const size_t close = format.find(']', i + 1);
      if (close != std::string::npos && close > i + 1 &&
          format.find_first_not_of("0123456789", i + 1) == close) {
        const unsigned long n = std::stoul(format.substr(i + 1, close - i - 1));
        if (n >= 1 && n < record.fields.size()) {
          out += record.fields[n];
          i = close;
          continue;
        }
      }
    }
    out += format[i];
  }
  return out;
}

}  // namespace

MSIHANDLE MsiCreateRecord(UINT fields) {
  if (fields > 65535) return 0;
  Record record;
  record.fields.resize(static_cast<size_t>(fields) + 1);
  return Insert(std::move(record));
}

UINT MsiRecordSetStringA(MSIHANDLE handle, UINT field, LPCSTR value) {
  std::lock_guard lock(g_mutex);
  auto it = g_handles.find(handle);
  Record* record = it == g_handles.end() ? nullptr : std::get_if<Record>(&it->second);
  if (!record) return ERROR_INVALID_HANDLE;
  if (field >= record->fields.size()) return ERROR_INVALID_PARAMETER;
  record->fields[field] = value ? value : "";
  return ERROR_SUCCESS;
}

int MsiProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE handle) {
  std::filesystem::path log;
  std::string line;
  {
    std::lock_guard lock(g_mutex);
    auto session = g_handles.find(install);
    auto record = g_handles.find(handle);
    if (session == g_handles.end() || record == g_handles.end() || !std::holds_alternative<Session>(session->second) ||
        !std::holds_alternative<Record>(record->second)) {
      return -1;
    }
    if ((type & 0xFF000000) != INSTALLMESSAGE_INFO && (type & 0xFF000000) != INSTALLMESSAGE_WARNING &&
        (type & 0xFF000000) != INSTALLMESSAGE_ERROR) {
      return 0;
    }
    log = std::get<Session>(session->second).log;
    line = Formatted(std::get<Record>(record->second));
  }
  std::ofstream out(log, std::ios::app | std::ios::binary);
  out << line << '\n';
  return out ? 1 : -1;
}

UINT MsiCloseHandle(MSIHANDLE handle) {
  if (handle == 0) return ERROR_SUCCESS;
  std::lock_guard lock(g_mutex);
  return g_handles.erase(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

MSIHANDLE jov::win32::OpenInstallerSession(const std::filesystem::path& log) { return Insert(Session{log}); }
