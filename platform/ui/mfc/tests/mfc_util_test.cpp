// The framework's files, synchronisation objects, collections and time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "testsupport/build_paths.h"
#include "ui/mfc_util.h"

namespace {

// A scratch folder, removed with the test, and its files' Windows paths.
class MfcUtilTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("mfc_util_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  CString WinPath(const std::string& name) {
    std::string p = (dir / name).string();
    for (char& c : p)
      if (c == '/') c = '\\';
    return CString(("C:" + p).c_str());
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
};

TEST_F(MfcUtilTest, StdioFileReadsLinesOfNarrowAndWideText) {
  Write("a.txt", "\xEF\xBB\xBF" "first\r\nsecond line\n\nlast \xC3\xA9");
  CStdioFile f;
  ASSERT_TRUE(f.Open(WinPath("a.txt"), CFile::modeRead | CFile::typeText));
  std::vector<std::u16string> lines;
  CString line;
  while (f.ReadString(line)) lines.push_back(line.str());
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"first", u"second line", u"", u"last \u00e9"}));
  f.Close();
  Write("w.txt", std::string("\xFF\xFE" "a\0b\0\r\0\n\0c\0", 12));
  ASSERT_TRUE(f.Open(WinPath("w.txt"), CFile::modeRead | CFile::typeText));
  lines.clear();
  while (f.ReadString(line)) lines.push_back(line.str());
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"ab", u"c"}));
}

TEST_F(MfcUtilTest, FileOpensReadsAndReportsErrors) {
  CFile out;
  ASSERT_TRUE(out.Open(WinPath("b.bin"), CFile::modeCreate | CFile::modeWrite));
  ASSERT_TRUE(out.Write("0123456789", 10));
  out.Close();
  CFile in(WinPath("b.bin"), CFile::modeRead | CFile::shareDenyNone);
  EXPECT_EQ(in.GetLength(), 10u);
  char buf[16] = {};
  EXPECT_EQ(in.Seek(4, CFile::begin), 4u);
  EXPECT_EQ(in.Read(buf, 16), 6u);
  EXPECT_STREQ(buf, "456789");
  CFile missing;
  CFileException error;
  EXPECT_FALSE(missing.Open(WinPath("none"), CFile::modeRead, &error));
  EXPECT_NE(error.m_lOsError, 0u);
  EXPECT_EQ(missing.m_hFile, INVALID_HANDLE_VALUE);
}

TEST_F(MfcUtilTest, EventsMutexesAndLocks) {
  CEvent autoReset;  // not signalled, auto-reset
  EXPECT_FALSE(autoReset.Lock(0));
  autoReset.SetEvent();
  EXPECT_TRUE(autoReset.Lock(0));
  EXPECT_FALSE(autoReset.Lock(0));  // consumed by the one wait
  CEvent manual(TRUE, TRUE);  // signalled, manual reset
  EXPECT_TRUE(manual.Lock(0));
  EXPECT_TRUE(manual.Lock(0));
  manual.ResetEvent();
  EXPECT_FALSE(manual.Lock(0));

  CMutex named(FALSE, u"MfcUtilTestMutex");
  CMutex same(FALSE, u"MfcUtilTestMutex");
  CMutex unnamed;
  {
    CSingleLock lock(&named, TRUE);
    EXPECT_TRUE(lock.IsLocked());
    bool otherGot = true;
    std::thread([&] { otherGot = same.Lock(0); }).join();
    EXPECT_FALSE(otherGot);  // the same mutex by its name, held here
    CSingleLock other(&unnamed);
    EXPECT_TRUE(other.Lock(0));
  }
  bool otherGot = false;
  std::thread([&] {
    otherGot = same.Lock(0);
    if (otherGot) same.Unlock();
  }).join();
  EXPECT_TRUE(otherGot);  // released when the lock went

  CCriticalSection section;
  CSingleLock guard(&section, TRUE);
  EXPECT_TRUE(guard.IsLocked());
  EXPECT_TRUE(guard.Unlock());
  EXPECT_FALSE(guard.IsLocked());
}

TEST_F(MfcUtilTest, Collections) {
  CArray<int, int> a;
  a.Add(1), a.Add(3);
  a.InsertAt(1, 2);
  a.SetAtGrow(4, 9);
  ASSERT_EQ(a.GetSize(), 5);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(a[3], 0);
  a.RemoveAt(3);
  EXPECT_EQ(a[3], 9);
  EXPECT_THROW(a.RemoveAt(3, 2), std::out_of_range);
  EXPECT_THROW(a.GetAt(4), std::out_of_range);
  EXPECT_EQ(a.GetSize(), 4);

  CStringList list;
  list.AddTail(u"b");
  list.AddHead(u"a");
  POSITION c = list.AddTail(u"c");
  list.InsertBefore(c, u"b2");
  std::vector<std::u16string> seen;
  for (POSITION p = list.GetHeadPosition(); p;) seen.push_back(list.GetNext(p).str());
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"a", u"b", u"b2", u"c"}));
  list.RemoveAt(list.Find(u"b"));
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.RemoveTail(), u"c");
  POSITION back = list.GetTailPosition();
  EXPECT_EQ(list.GetPrev(back), u"b2");
  EXPECT_EQ(list.GetAt(back), u"a");
  EXPECT_EQ(list.Find(u"zz"), nullptr);

  CMapPtrToPtr map;
  int x = 0, y = 0;
  map.SetAt(&x, &y);
  map[&y] = &x;
  void* v = nullptr;
  EXPECT_TRUE(map.Lookup(&x, v));
  EXPECT_EQ(v, &y);
  EXPECT_TRUE(map.RemoveKey(&x));
  EXPECT_FALSE(map.Lookup(&x, v));
  CMap<CString, LPCWSTR, int, int> counts;
  counts[u"one"] = 1;
  counts[u"two"] = 2;
  int total = 0, n = 0;
  for (POSITION p = counts.GetStartPosition(); p; ++n) {
    CString k;
    int value;
    counts.GetNextAssoc(p, k, value);
    total += value;
  }
  EXPECT_EQ(n, 2);
  EXPECT_EQ(total, 3);
}

TEST_F(MfcUtilTest, TimeFormatsAndCompares) {
  const CTime t(2026, 3, 4, 5, 6, 7);
  EXPECT_EQ(t.Format(u"%Y-%m-%d %H:%M:%S"), u"2026-03-04 05:06:07");
  EXPECT_EQ(t.GetYear(), 2026);
  EXPECT_EQ(t.GetDayOfWeek(), 4);  // a Wednesday
  struct tm local{};
  ASSERT_NE(t.GetLocalTm(&local), nullptr);
  EXPECT_EQ(local.tm_min, 6);
  const CTime later = t + CTimeSpan(90);
  EXPECT_LT(t, later);
  EXPECT_EQ((later - t).GetTotalSeconds(), 90);
  EXPECT_GE(CTime::GetCurrentTime(), t);
}

TEST_F(MfcUtilTest, ImageLoadsAPictureWithAlpha) {
  std::string path = std::string(JOV_UI_TEST_DATA) + "/resources/tests/data/skin.png";
  for (char& c : path)
    if (c == '/') c = '\\';
  CImage image;
  ASSERT_EQ(image.Load(CString(("C:" + path).c_str())), S_OK);
  EXPECT_EQ(image.GetWidth(), 16);
  EXPECT_EQ(image.GetHeight(), 8);
  HBITMAP bitmap = image.Detach();
  EXPECT_TRUE(image.IsNull());
  EXPECT_TRUE(DeleteObject(bitmap));
  CImage missing;
  EXPECT_EQ(missing.Load(u"C:\\no\\such.png"), E_FAIL);
}

}  // namespace
