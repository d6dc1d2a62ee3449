#include "win32/desktop.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.h"
#include "win32/file.h"
#include "win32/handle.h"

namespace {

struct LanguageEntry {
  std::string_view code;  // language, or language_territory
  LANGID id;
};

// Territories first: their sublanguages differ; a language alone takes its default one.
constexpr std::array kLanguages{
    LanguageEntry{"zh_TW", 0x0404}, LanguageEntry{"zh_CN", 0x0804}, LanguageEntry{"zh_HK", 0x0C04},
    LanguageEntry{"zh_SG", 0x1004}, LanguageEntry{"zh_MO", 0x1404}, LanguageEntry{"en_GB", 0x0809},
    LanguageEntry{"es_ES", 0x0C0A}, LanguageEntry{"pt_BR", 0x0416}, LanguageEntry{"fr_CA", 0x0C0C},
    LanguageEntry{"ja", 0x0411},    LanguageEntry{"zh", 0x0804},    LanguageEntry{"ko", 0x0412},
    LanguageEntry{"de", 0x0407},    LanguageEntry{"fr", 0x040C},    LanguageEntry{"es", 0x0C0A},
    LanguageEntry{"it", 0x0410},    LanguageEntry{"en", 0x0409},    LanguageEntry{"nl", 0x0413},
    LanguageEntry{"pt", 0x0816},    LanguageEntry{"ru", 0x0419},    LanguageEntry{"pl", 0x0415},
    LanguageEntry{"sv", 0x041D},
};

std::string_view LocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

}  // namespace

LANGID GetUserDefaultUILanguage() {
  if (const char* forced = std::getenv("JOV_UI_LANGUAGE"); forced && *forced) {
    return static_cast<LANGID>(std::strtoul(forced, nullptr, 0));
  }
  std::string_view name = LocaleName();
  name = name.substr(0, name.find_first_of(".@"));
  for (const LanguageEntry& entry : kLanguages) {
    if (entry.code.size() == 5 && name == entry.code) return entry.id;
  }
  const std::string_view language = name.substr(0, name.find('_'));
  for (const LanguageEntry& entry : kLanguages) {
    if (entry.code.size() == 2 && language == entry.code) return entry.id;
  }
  return 0x0409;
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  const passwd* entry = getpwuid(geteuid());
  if (!entry || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string name = jov::Utf8ToUtf16(entry->pw_name);
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = u'\0';
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}

namespace jov::win32 {
namespace {

struct DriveState {
  bool medium = false;
  std::u16string label;
  bool operator==(const DriveState&) const = default;
};
using DriveStates = std::map<char16_t, DriveState>;

struct ShellRegistration {
  NotifySink sink;
  int32_t events;
  UINT message;
};

// The watch: one thread while any sink or registration exists.
class DriveWatch {
 public:
  static DriveWatch& instance() {
    static auto* watch = new DriveWatch;  // lives until the process ends
    return *watch;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<uint64_t, NotifySink> devices_;
  std::map<uint64_t, ShellRegistration> shells_;
  uint64_t nextId_ = 1;
  std::chrono::milliseconds interval_{1000};

  // The first look is the baseline, taken before the registration returns: a change made after it is
  // delivered.
  void ensureRunning(std::unique_lock<std::mutex>&) {
    if (thread_.joinable()) return;
    thread_ = std::thread([this, states = look(), generation = generation_]() mutable {
      run(std::move(states), generation);
    });
  }
  // After a removal: once nothing is left to watch for, the thread ends, and is joined before the
  // removal returns, so that a program that removed its sinks ends with no thread of the watch running
  // (a sink must therefore not wait for the thread that removes the last one). A sink that removes the
  // last one itself lets its thread end on its own.
  void stopWhenIdle(std::unique_lock<std::mutex>& lock) {
    if (!devices_.empty() || !shells_.empty() || !thread_.joinable()) return;
    ++generation_;
    std::thread ending = std::move(thread_);
    wake_.notify_all();
    lock.unlock();
    if (ending.get_id() == std::this_thread::get_id()) {
      ending.detach();
    } else {
      ending.join();
    }
  }

 private:
  static DriveStates look() {
    DriveStates states;
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
      if (!(drives & (1u << i))) continue;
      const char16_t letter = static_cast<char16_t>(u'A' + i);
      const std::u16string root = std::u16string(1, letter) + u":\\";
      DriveState state;
      const UINT type = GetDriveTypeW(root.c_str());
      if (type == DRIVE_REMOVABLE || type == DRIVE_CDROM) {
        WCHAR label[MAX_PATH + 1] = {};
        state.medium = GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
        if (state.medium) state.label = label;
      }
      states[letter] = state;
    }
    return states;
  }

  void deliver(const NotifyMessage& message, bool device) {
    std::vector<NotifySink> sinks;
    {
      std::lock_guard lock(mutex_);
      if (device) {
        for (const auto& [id, sink] : devices_) sinks.push_back(sink);
      } else {
        for (const auto& [id, registration] : shells_) {
          if (!(registration.events & message.lParam)) continue;
          NotifyMessage copy = message;
          copy.message = registration.message;
          const NotifySink sink = registration.sink;
          sinks.push_back([sink, copy](const NotifyMessage&) { sink(copy); });
        }
      }
    }
    for (const NotifySink& sink : sinks) sink(message);
  }

  void deviceChange(uintptr_t event, DWORD mask) {
    if (!mask) return;
    NotifyMessage message;
    message.message = WM_DEVICECHANGE;
    message.wParam = event;
    message.volume = {sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, mask, 0};
    deliver(message, true);
  }

  void shellEvent(int32_t event, char16_t letter) {
    NotifyMessage message;
    message.lParam = event;
    message.item = std::u16string(1, letter) + u":\\";
    deliver(message, false);
  }

  void compare(const DriveStates& before, const DriveStates& now) {
    DWORD arrived = 0, removed = 0;
    for (const auto& [letter, state] : now) {
      if (!before.count(letter)) arrived |= 1u << (letter - u'A');
    }
    for (const auto& [letter, state] : before) {
      if (!now.count(letter)) removed |= 1u << (letter - u'A');
    }
    deviceChange(DBT_DEVICEARRIVAL, arrived);
    deviceChange(DBT_DEVICEREMOVECOMPLETE, removed);
    for (const auto& [letter, state] : now) {
      const auto old = before.find(letter);
      const DriveState previous = old == before.end() ? DriveState{} : old->second;
      if (state.medium && !previous.medium) shellEvent(SHCNE_MEDIAINSERTED, letter);
      if (!state.medium && previous.medium) shellEvent(SHCNE_MEDIAREMOVED, letter);
      if (state.medium && previous.medium && state.label != previous.label) shellEvent(SHCNE_RENAMEFOLDER, letter);
    }
    for (const auto& [letter, state] : before) {
      if (!now.count(letter) && state.medium) shellEvent(SHCNE_MEDIAREMOVED, letter);
    }
  }

  void run(DriveStates states, uint64_t generation) {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, interval_);
        if (generation != generation_) return;
      }
      DriveStates now = look();
      compare(states, now);
      states = std::move(now);
    }
  }

  std::thread thread_;
  uint64_t generation_ = 0;  // a thread of an earlier generation ends
};

}  // namespace

uint64_t AddDeviceChangeSink(NotifySink sink) {
  DriveWatch& watch = DriveWatch::instance();
  std::unique_lock lock(watch.mutex_);
  const uint64_t id = watch.nextId_++;
  watch.devices_[id] = std::move(sink);
  watch.ensureRunning(lock);
  return id;
}

void RemoveDeviceChangeSink(uint64_t id) {
  DriveWatch& watch = DriveWatch::instance();
  std::unique_lock lock(watch.mutex_);
  watch.devices_.erase(id);
  watch.stopWhenIdle(lock);
}

ULONG SHChangeNotifyRegister(NotifySink sink, int32_t eventMask, UINT message) {
  if (!sink) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DriveWatch& watch = DriveWatch::instance();
  std::unique_lock lock(watch.mutex_);
  const ULONG id = static_cast<ULONG>(watch.nextId_++);
  watch.shells_[id] = {std::move(sink), eventMask, message};
  watch.ensureRunning(lock);
  return id;
}

BOOL SHChangeNotifyDeregister(ULONG id) {
  DriveWatch& watch = DriveWatch::instance();
  std::unique_lock lock(watch.mutex_);
  const bool erased = watch.shells_.erase(id) != 0;
  watch.stopWhenIdle(lock);
  return erased ? TRUE : FALSE;
}

void SetDriveWatchInterval(std::chrono::milliseconds interval) {
  DriveWatch& watch = DriveWatch::instance();
  std::lock_guard lock(watch.mutex_);
  watch.interval_ = interval;
  watch.wake_.notify_all();
}

}  // namespace jov::win32
