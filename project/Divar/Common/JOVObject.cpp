#include "JOVObject.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <typeinfo>

#include "DivarLog.h"

namespace {

// The live objects by address, with their mutex; made once, never freed (objects may outlive main).
struct Registry {
  std::mutex mutex;
  std::set<const JOVObject*> objects;
};

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

std::string unqualified(const std::string& name) {
  const size_t bracket = name.find('<');
  const size_t cut = name.rfind("::", bracket == std::string::npos ? std::string::npos : bracket);
  return cut == std::string::npos ? name : name.substr(cut + 2);
}

}  // namespace

JOVObject::JOVObject() : creationTime_(std::chrono::system_clock::now()) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.objects.insert(this);
}

JOVObject::~JOVObject() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.objects.erase(this);
}

std::string JOVObject::className(const JOVObject& object) {
  const char* mangled = typeid(object).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return unqualified(status == 0 && demangled ? demangled.get() : mangled);
}

std::string JOVObject::dumpText(const JOVObject& object) {
  const auto created = object.creationTime_;
  const time_t seconds = std::chrono::system_clock::to_time_t(created);
  struct tm local {};
  localtime_r(&seconds, &local);
  const auto sinceSecond = created - std::chrono::system_clock::from_time_t(seconds);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count();
  char time[48];
  std::snprintf(time, sizeof time, " [%02hu:%02hu:%02hu:%03hu.000] ", static_cast<unsigned short>(local.tm_hour),
                static_cast<unsigned short>(local.tm_min), static_cast<unsigned short>(local.tm_sec),
                static_cast<unsigned short>(ms < 0 ? 0 : ms));
  return time + std::string("class ") + className(object);
}

void JOVObject::dump_objects(bool info) {
  const int level = info ? DivarLog::kInfo : DivarLog::kDebug;
  constexpr const char16_t* kFunction = u"JOVObject::dump_objects";
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  DIVAR_LOG(level, u"JOVObject", kFunction, u"----- object dump start -----");
  int32_t line = 0;
  uint32_t jobs = 0;
  for (const JOVObject* object : r.objects) {
    if (className(*object) == "Job") {
      ++jobs;
      continue;
    }
    const std::string text = dumpText(*object);
    DIVAR_LOG(level, u"JOVObject", kFunction, u"[%d] %hs", line, text.c_str());
    ++line;
  }
  if (jobs != 0) DIVAR_LOG(level, u"JOVObject", kFunction, u"class Job Count=%u", jobs);
  DIVAR_LOG(level, u"JOVObject", kFunction, u"----- object dump end -----");
}
