#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "JOVObject.h"
#include "JOVProxyBase.h"
#include "JobGroup.h"
#include "divar_test_log.h"


namespace {

class Engine : public JOVObject {
 public:
  int value() const { return 42; }
};

class EngineProxy : public JOVProxyBase<Engine, EngineProxy> {
 public:
  int value() const {
    return forward<int>([](Engine& engine) { return engine.value(); });
  }
  QString name() const {
    return forward<QString>([](Engine&) { return QStringLiteral("engine"); });
  }

 private:
  friend class JOVProxyBase<Engine, EngineProxy>;
  EngineProxy() = default;
};

// The lines of the last dump in the log.
std::vector<std::string> LastDump() {
  const std::string log = divar_testing::LogText();
  const size_t found = log.rfind("----- object dump start -----");
  const size_t start = found == std::string::npos ? log.size() : log.rfind('\n', found) + 1;
  std::vector<std::string> lines;
  std::istringstream in(log.substr(start));
  for (std::string line; std::getline(in, line);) {
    const size_t cut = line.find("JOVObject::dump_objects() ");
    if (cut == std::string::npos) continue;
    std::string text = line.substr(cut + 26);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    lines.push_back(text);
    if (text == "----- object dump end -----") break;
  }
  return lines;
}

TEST(ObjectRegistryTest, DumpsListObjectsAndCountJobs) {
  // Whatever lives besides this test's objects (none in a fresh process) shows in every dump.
  JOVObject::dumpObjects();
  const size_t others = LastDump().size() - 2;
  ASSERT_EQ(others, 0u) << "objects of earlier tests are still alive:\n" << divar_testing::LogText();
  EXPECT_EQ(LastDump(), (std::vector<std::string>{"----- object dump start -----", "----- object dump end -----"}));
  {
    Job a(u"", u"", u"a", false), b(u"", u"", u"b", false), c(u"", u"", u"c", false);
    JOVObject::dumpObjects();
    EXPECT_EQ(LastDump(), (std::vector<std::string>{"----- object dump start -----", "class Job Count=3",
                                                    "----- object dump end -----"}));
    Engine engine;
    auto proxy = EngineProxy::createProxy(nullptr);
    JOVObject::dumpObjects();
    const auto lines = LastDump();
    ASSERT_EQ(lines.size(), 5u);
    const std::regex object(R"(\[[01]\]  \[\d\d:\d\d:\d\d:\d\d\d\.000\] class (Engine|EngineProxy))");
    EXPECT_TRUE(std::regex_match(lines[1], object)) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], object)) << lines[2];
    EXPECT_NE(lines[1], lines[2]);
    EXPECT_EQ(lines[3], "class Job Count=3");
  }
}

TEST(ProxyBaseTest, OneProxyPerObjectAndNeutralValuesWhenDead) {
  auto engine = std::make_shared<Engine>();
  auto proxy = EngineProxy::findOrCreateProxy(engine);
  EXPECT_EQ(EngineProxy::findOrCreateProxy(engine), proxy);
  EXPECT_EQ(EngineProxy::findProxy(engine), proxy);
  EXPECT_TRUE(proxy->isAlive());
  EXPECT_EQ(proxy->value(), 42);

  // Two proxies of one object: the search gives the one with the lower address.
  auto second = EngineProxy::createProxy(engine);
  EXPECT_EQ(EngineProxy::findProxy(engine), proxy.get() < second.get() ? proxy : second);
  second.reset();

  // With every proxy alive, an empty object finds none; a dead proxy is found by it.
  EXPECT_EQ(EngineProxy::findProxy(nullptr), nullptr);
  engine.reset();
  EXPECT_FALSE(proxy->isAlive());
  EXPECT_EQ(proxy->value(), 0);
  EXPECT_TRUE(proxy->name().isEmpty());
  EXPECT_EQ(EngineProxy::findProxy(nullptr), proxy);
  auto dead = EngineProxy::createProxy(nullptr);
  EXPECT_FALSE(dead->isAlive());
}

}  // namespace
