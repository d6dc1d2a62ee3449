// Listing lines into records, and the listing's parser thread.
#include <gtest/gtest.h>

#include <thread>

#include "FTPList.h"
#include "FtpAccess.h"
#include "FtpListLine.h"

namespace {

struct LineCase {
  const char* line;
  bool listed;
  const char* name;
  bool dir;
  int64_t size;
  const char* date;  // yyyy-MM-dd hh:mm, or "" for an invalid date
  uint32_t attributes;
};

// Each line's bytes go the way of a received listing line: decoded as UTF-8, then parsed.
void expectCases(const QDate& today, std::initializer_list<LineCase> cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    FtpFileInfo info(QStringLiteral("host"), QStringLiteral("/dir"));
    QString line;
    const bool decoded = FtpListLine::decode(c.line, line);
    ASSERT_EQ(decoded && FTPList::parseLine(line, info, today), c.listed);
    if (!c.listed) continue;
    EXPECT_EQ(info.getName(), QString::fromUtf8(c.name));
    EXPECT_EQ(info.isDir(), c.dir);
    EXPECT_EQ(info.size(), c.size);
    EXPECT_EQ(info.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm")), QString::fromUtf8(c.date));
    EXPECT_EQ(info.attributes, c.attributes);
    EXPECT_EQ(info.hostName, QStringLiteral("host"));
    EXPECT_EQ(info.folder, QStringLiteral("/dir"));
  }
}

TEST(FtpListLines, UnixAndDosForms) {
  expectCases(QDate(2026, 3, 15), {
      {"drwxr-xr-x   2 user group      4096 Jan  5 12:34 docs", true, "docs", true, 4096, "2026-01-05 12:34", 0x18},
      {"-rw-r--r--   1 user group        12 Nov  5 12:34 old", true, "old", false, 12, "2025-11-05 12:34", 0},
      {"-rw-r--r--   1 user group        12 Apr 30 08:00 soon", true, "soon", false, 12, "2026-04-30 08:00", 0},
      {"-rwxr--r--   1 user group        12 Feb 10 08:00 run.sh", true, "run.sh", false, 12, "2026-02-10 08:00", 0x08},
      {"-r--r--r--   1 user group        10 Mar  1  2019 a.txt", true, "a.txt", false, 10, "2019-03-01 00:00", 0x01},
      {"-rw-r--r--   1 user group        10 Mar 11  2019 with blanks  x", true, "with blanks  x", false, 10, "2019-03-11 00:00", 0},
      {"lrwxrwxrwx   1 user group         7 Jan  5 12:34 link -> target", false, "", false, 0, "", 0},
      {"drwxr-xr-x   2 user group      4096 Jan  5 12:34 .", false, "", false, 0, "", 0},
      {"drwxr-xr-x   2 user group      4096 Jan  5 12:34 ..", false, "", false, 0, "", 0},
      {"total 48", false, "", false, 0, "", 0},
      {"", false, "", false, 0, "", 0},
      {"01-05-24  09:15AM       <DIR>          sub", true, "sub", true, 0, "2024-01-05 09:15", 0x10},
      {"01-05-24  09:15PM                 1234 file.txt", true, "file.txt", false, 1234, "2024-01-05 21:15", 0},
      {"01-05-70  09:15am                    1 seventy", true, "seventy", false, 1, "2070-01-05 09:15", 0},
      {"12-31-99  11:59PM                    1 ninety-nine", true, "ninety-nine", false, 1, "1999-12-31 23:59", 0},
      {"01-05-24  09:15AM       <DIR>          .", false, "", false, 0, "", 0},
      {"01-05-24  09:15AM       <dir>          lower", true, "lower", false, 0, "2024-01-05 09:15", 0},
      {"01-05-24  12:05AM                    1 midnight", true, "midnight", false, 1, "2024-01-05 00:05", 0},
      {"01-05-24  12:05PM                    1 noon", true, "noon", false, 1, "2024-01-05 12:05", 0},
      // Dates that do not exist leave the date invalid, not the entry out.
      {"01-05-24  13:05PM                    1 thirteen", true, "thirteen", false, 1, "", 0},
      {"01-05-24  09:15|M                    1 bar", true, "bar", false, 1, "", 0},
      {"-rw-r--r--   1 user group        12 Feb 29 08:00 leap", true, "leap", false, 12, "", 0},
      {"-rw-r--r--   1 user group        12 Xyz  1  2019 odd", true, "odd", false, 12, "", 0},
  });
}

TEST(FtpListLines, NamesComeOutExactlyAsSent) {
  expectCases(QDate(2026, 3, 15), {
      // A colon is part of the name, in both Unix date forms and the DOS forms.
      {"-rw-r--r--   1 user group         5 Jan  5 12:34 a:b colon.txt", true, "a:b colon.txt", false, 5, "2026-01-05 12:34", 0},
      {"-rw-r--r--   1 user group         5 Mar  1  2019 data.txt:secret", true, "data.txt:secret", false, 5, "2019-03-01 00:00", 0},
      {"01-05-24  09:15AM                   12 c:d", true, "c:d", false, 12, "2024-01-05 09:15", 0},
      {"01-05-24  09:15AM       <DIR>          e:f", true, "e:f", true, 0, "2024-01-05 09:15", 0x10},
      // One blank separates the name; further blanks, leading or trailing, are the name's own.
      {"-rw-r--r--   1 user group         5 Jan  5 12:34   two before", true, "  two before", false, 5, "2026-01-05 12:34", 0},
      {"-rw-r--r--   1 user group         5 Mar  1  2019  one before", true, " one before", false, 5, "2019-03-01 00:00", 0},
      {"-rw-r--r--   1 user group         5 Jan  5 12:34 after  ", true, "after  ", false, 5, "2026-01-05 12:34", 0},
      {"01-05-24  09:15AM                   12  lead and trail ", true, " lead and trail ", false, 12, "2024-01-05 09:15", 0},
      // After "<DIR>" the padding differs between servers: the name starts at its first letter.
      {"01-05-24  09:15AM          <DIR> padded", true, "padded", true, 0, "2024-01-05 09:15", 0x10},
      // A carriage return inside a name stays there.
      {"-rw-r--r--   1 user group         5 Jan  5 12:34 cr\rinside", true, "cr\rinside", false, 5, "2026-01-05 12:34", 0},
      // Names that look like a date or a time are names.
      {"-rw-r--r--   1 user group         5 Jan  5 12:34 Feb  3  2020", true, "Feb  3  2020", false, 5, "2026-01-05 12:34", 0},
      {"-rw-r--r--   1 user group         5 Mar  1  2019 Jan  5 12:34 x", true, "Jan  5 12:34 x", false, 5, "2019-03-01 00:00", 0},
      {"-rw-r--r--   1 user group         5 Mar  1  2019 12:34", true, "12:34", false, 5, "2019-03-01 00:00", 0},
      // UTF-8 names.
      {"-rw-r--r--   1 user group         5 Jan  5 12:34 r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", true,
       "r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", false, 5, "2026-01-05 12:34", 0},
      {"-rw-r--r--   1 user group         5 Jan  5 12:34 \xf0\x9f\x93\x80 disc", true, "\xf0\x9f\x93\x80 disc", false, 5,
       "2026-01-05 12:34", 0},
      // A server that leaves out the group.
      {"-rw-r--r--   1 owner        9 Jan  5 12:34 no group", true, "no group", false, 9, "2026-01-05 12:34", 0},
  });
}

TEST(FtpListLines, LinesThatDoNotFitTheirFormGiveNoRecord) {
  expectCases(QDate(2026, 3, 15), {
      // Not UTF-8: a Latin-1 name, a cut sequence, an encoded surrogate, an overlong encoding.
      {"-rw-r--r--   1 user group         5 Jan  5 12:34 caf\xe9", false, "", false, 0, "", 0},
      {"-rw-r--r--   1 user group         5 Jan  5 12:34 cut\xe6\x97", false, "", false, 0, "", 0},
      {"-rw-r--r--   1 user group         5 Jan  5 12:34 \xed\xa0\x80", false, "", false, 0, "", 0},
      {"-rw-r--r--   1 user group         5 Jan  5 12:34 \xc0\xaf", false, "", false, 0, "", 0},
      // Fields that do not fit: no name, a time or day of the wrong shape, an ISO date, a size
      // that is no number, a line cut inside its fields.
      {"-rw-r--r--   1 user group         5 Jan  5 12:34", false, "", false, 0, "", 0},
      {"-rw-r--r--   1 user group         5 Jan  5 12:345 x", false, "", false, 0, "", 0},
      {"-rw-r--r--   1 user group         5 Jan 123 12:34 x", false, "", false, 0, "", 0},
      {"-rw-r--r--   1 user group         5 Jan  5 019 x", false, "", false, 0, "", 0},
      {"-rw-r--r--   1 user group         5 2019-03-01 12:34 x", false, "", false, 0, "", 0},
      {"-rw-r--r--   1 user group       5k Jan  5 12:34 x", false, "", false, 0, "", 0},
      {"-rw-r--r--   1 user group", false, "", false, 0, "", 0},
      {"01-05-24  09:15AM", false, "", false, 0, "", 0},
      // A line of another form is never read from the middle, after a carriage return.
      {"junk\r-rw-r--r--   1 user group 5 Jan  5 12:34 evil", false, "", false, 0, "", 0},
      {"  -rw-r--r--   1 user group 5 Jan  5 12:34 indented", false, "", false, 0, "", 0},
      {"\t ", false, "", false, 0, "", 0},
  });
}

TEST(FtpListLines, TheYearOfUndatedLinesAroundTheYearEnd) {
  expectCases(QDate(2027, 1, 10), {
      {"-rw-r--r-- 1 u g 1 Dec 31 23:59 last", true, "last", false, 1, "2026-12-31 23:59", 0},
      {"-rw-r--r-- 1 u g 1 Jan  9 10:00 first", true, "first", false, 1, "2027-01-09 10:00", 0},
      {"-rw-r--r-- 1 u g 1 Feb 28 10:00 next", true, "next", false, 1, "2027-02-28 10:00", 0},
  });
  expectCases(QDate(2026, 12, 1), {
      {"-rw-r--r-- 1 u g 1 Dec 24 10:00 eve", true, "eve", false, 1, "2026-12-24 10:00", 0},
      {"-rw-r--r-- 1 u g 1 Jan  2 10:00 early", true, "early", false, 1, "2026-01-02 10:00", 0},
  });
}

TEST(FtpListLines, NamesOutsideTheFolderAndOversizedSizesGiveNoRecord) {
  for (const char* line : {"-rw-r--r-- 1 u g 10 Jan  5 12:34 ../../x", "-rw-r--r-- 1 u g 10 Jan  5 12:34 a/b",
                           "-rw-r--r-- 1 u g 10 Jan  5 12:34 a\\b", "-rw-r--r-- 1 u g 10 Mar  1  2019 sub/..",
                           "01-05-24  09:15AM                 12 ..", "01-05-24  09:15AM       <DIR>          ..\\up",
                           "-rw-r--r-- 1 u g 10 Jan  5 12:34    \t ",
                           "-rw-r--r-- 1 u g 1234567890123456789012345 Jan  5 12:34 huge",
                           "01-05-24  09:15AM   1234567890123456789012345 huge"}) {
    FtpFileInfo info;
    EXPECT_FALSE(FTPList::parseLine(QString::fromUtf8(line), info, QDate(2026, 3, 15))) << line;
    EXPECT_TRUE(info.getName().isEmpty()) << line;
  }
}

TEST(FtpListLines, PermissionValues) {
  EXPECT_EQ(Valdorn::CFtpAccess::AttrStrToNumber(L"drwxr-xr-x"), 0x755);
  EXPECT_EQ(Valdorn::CFtpAccess::AttrStrToNumber(L"-rw-r--r--"), 0x644);
  EXPECT_EQ(Valdorn::CFtpAccess::AttrStrToNumber(L"-rwx------"), 0x700);
  EXPECT_THROW(Valdorn::CFtpAccess::AttrStrToNumber(L"drwx"), std::out_of_range);
}

const char* const kLines[] = {
    "total 3",
    "-rw-r--r-- 1 u g 1 Jan  5 12:34 a",
    "drwxr-xr-x 2 u g 4096 Jan  5 12:34 b",
    "-rw-r--r-- 1 u g 1 Jan  5 12:34 ../c",
    "01-05-24  09:15AM                 3 d",
};

TEST(FtpListThread, AWholeFolderGoesIntoTheRequestersListBeforeTheLockOpens) {
  QList<FtpFileInfo> records;
  auto done = std::make_shared<JOVUtil::Lock>();
  FTPList list(QStringLiteral("h"), QStringLiteral("/f"), &records, done);
  for (const char* line : kLines) list.listLine(QString::fromUtf8(line));
  list.transferFinished();
  done->wait();
  ASSERT_EQ(records.size(), 3);
  EXPECT_EQ(records[0].getName(), QStringLiteral("a"));
  EXPECT_EQ(records[1].getName(), QStringLiteral("b"));
  EXPECT_EQ(records[2].getName(), QStringLiteral("d"));
}

TEST(FtpListThread, EntriesOneAtATimeWhileLinesArrive) {
  auto done = std::make_shared<JOVUtil::Lock>();
  FTPList list(QStringLiteral("h"), QStringLiteral("/f"), nullptr, done);
  std::thread feeder([&] {
    for (int i = 0; i < 200; ++i) list.listLine(QStringLiteral("-rw-r--r-- 1 u g %1 Jan  5 12:34 n%1").arg(i));
    list.transferFinished();
  });
  QStringList names;
  FtpFileInfo info;
  while (true) {
    JOVUtil::Lock caller;
    const bool got = list.nextEntry(&caller, &info);
    EXPECT_FALSE(caller.isLocked());
    EXPECT_EQ(list.lastNextEntryResult(), got);
    if (!got) break;
    names.append(info.getName());
  }
  feeder.join();
  ASSERT_EQ(names.size(), 200);
  EXPECT_EQ(names.first(), QStringLiteral("n0"));
  EXPECT_EQ(names.last(), QStringLiteral("n199"));
  done->wait();
  // Peeking leaves nothing queued to take after the end.
  EXPECT_FALSE(list.nextEntry(nullptr, nullptr));
}

TEST(FtpListThread, CancelStopsTheParseAndStillOpensTheLock) {
  QList<FtpFileInfo> records;
  auto done = std::make_shared<JOVUtil::Lock>();
  {
    FTPList list(QStringLiteral("h"), QStringLiteral("/f"), &records, done);
    for (int i = 0; i < 5000; ++i) list.listLine(QStringLiteral("-rw-r--r-- 1 u g 1 Jan  5 12:34 n%1").arg(i));
    list.cancel();
    done->wait();
  }
  EXPECT_LE(records.size(), 5000);
}

}  // namespace
