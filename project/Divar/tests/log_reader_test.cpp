// The log tab's reading side over log files made of the logger's own lines and names: the file scan,
// the type mask, the line format, the table model, its row order and the details dialog.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <filesystem>
#include <fstream>

#include "LogTableModel.h"
#include "base/time.h"
#include "logger/log_file_manager.h"
#include "logger/logger.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;

int64_t localTime(SHORT hour, SHORT minute, SHORT second, SHORT ms, SHORT day = 14) {
  TIME_FIELDS f{2026, 12, day, hour, minute, second, ms, 0};
  int64_t t = 0;
  EXPECT_TRUE(jov::FieldsToTime(f, &t));
  return t;
}

// One line as the logger writes it; the user levels carry no source position.
std::string line(int64_t time, int level, const char16_t* message) {
  const bool user = level >= DRULLogger::LogOperation;
  const std::u16string text =
      DRULLogger::makeLogLine(time, level, user ? nullptr : u"LogTest", user ? nullptr : u"LogTest::run",
                              user ? 0 : 12, u"%s", std::array{jov::FormatArg(message)}.data(), 1);
  return QString::fromStdU16String(text).toStdString() + "\n";
}

class LogReading : public ::testing::Test {
 protected:
  // A file named as the logger names the `index`-th file of 14 December 2026 (0 the first).
  void write(int32_t index, const std::string& text, SHORT day = 14) {
    const DRULLogger::LogFileName name(u"JOVF_", localTime(12, 0, 0, 0, day), index);
    writeNamed(QString::fromStdU16String(name.name).toStdString(), text);
  }
  void writeNamed(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }
  QString folder() const { return QString::fromStdString(dir_.path().string()); }

  jov::testing::TempDir dir_;
};

TEST_F(LogReading, DatesAndFilesInOrder) {
  write(0, line(localTime(9, 5, 7, 42), 5, u"first file"));
  write(2, line(localTime(10, 0, 0, 0), 7, u"continuation"));
  write(0, line(localTime(8, 0, 0, 0), 5, u"other day"), 3);
  // Names the logger never writes: ignored by the scan.
  for (const char* name : {"JOVF_2026121.log", "JOVF_2026121A.log", "JOVF_20261214_x.log", "JOVF_20261214_.log",
                           "JOVF_20261215.txt", "JOVSVC_20261216.log"}) {
    writeNamed(name, line(localTime(11, 0, 0, 0), 7, u"stray"));
  }
  LogReader reader(folder());
  const auto dates = reader.getLogDateList();
  EXPECT_EQ(*dates, (QSet<QString>{"2026/12/14", "2026/12/03"}));

  const auto list = reader.getLogMessageList(7, "2026/12/14");
  ASSERT_EQ(list->size(), 2);
  EXPECT_EQ((*list)[0].contents, "first file");
  EXPECT_EQ((*list)[0].type, LogMessage::Information);
  EXPECT_EQ((*list)[0].time, "09:05:07.042");
  EXPECT_EQ((*list)[1].contents, "continuation");
  EXPECT_EQ((*list)[1].type, LogMessage::Error);
  EXPECT_TRUE(reader.getLogMessageList(7, "2026/12/20")->isEmpty());
}

TEST_F(LogReading, LevelsMaskAndLineShapes) {
  const int64_t t = localTime(9, 5, 7, 42);
  write(0, "Velarion header line\n" + line(t, 5, u"info") + line(t, 2, u"developer info") + line(t, 6, u"warn") +
               line(t, 7, u"error") + line(t, 4, u"developer error") + line(t, 5, u"") + "\n" +
               "[1] [25:00:00:000.000] late\n" + "[1] [09:05:07:042] no fraction\n" +
               line(t, 5, u"Caf\u00e9 \u30ed\u30b0"));
  LogReader reader(folder());
  struct Case {
    uint8_t mask;
    QStringList texts;
  };
  const Case cases[] = {
      {0, {}},
      {1, {"info", "", "late", QString::fromUtf8("Caf\xc3\xa9 \xe3\x83\xad\xe3\x82\xb0")}},
      {2, {"warn"}},
      {4, {"error"}},
      {6, {"warn", "error"}},
  };
  for (const Case& c : cases) {
    QStringList texts;
    const auto list = reader.getLogMessageList(c.mask, "2026/12/14");
    for (const LogMessage& m : *list) texts << m.contents;
    EXPECT_EQ(texts, c.texts) << int(c.mask);
  }
  const auto all = reader.getLogMessageList(7, "2026/12/14");
  ASSERT_EQ(all->size(), 6);
  EXPECT_EQ((*all)[3].time, "09:05:07.042");  // the empty message keeps its time
  EXPECT_EQ((*all)[4].time, "");              // hour 25: listed without a time
}

TEST_F(LogReading, MissingFolderGivesNothing) {
  LogReader reader(folder() + "/absent");
  EXPECT_TRUE(reader.getLogDateList()->isEmpty());
  EXPECT_TRUE(reader.getLogMessageList(7, "2026/12/14")->isEmpty());
}

boost::shared_ptr<LogMessageList> messages() {
  auto list = boost::make_shared<LogMessageList>();
  list->append({LogMessage::Error, "10:00:00.000", "beta"});
  list->append({LogMessage::Information, "09:00:00.000", "Alpha"});
  list->append({LogMessage::Warning, "11:00:00.000", "ALPHA"});
  return list;
}

TEST_F(LogReading, ModelData) {
  LogTableModel model(messages());
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Type");
  EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Contents");
  EXPECT_FALSE(model.headerData(3, Qt::Horizontal).isValid());
  EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
  EXPECT_EQ(model.headerData(1, Qt::Vertical, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft));
  EXPECT_EQ(model.data(model.index(0, 0)).toString(), "Error");
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), "09:00:00.000");
  EXPECT_EQ(model.data(model.index(1, 2)).toString(), "Alpha");
  EXPECT_FALSE(model.data(model.index(1, 2), Qt::DecorationRole).isValid());
  EXPECT_EQ(model.getLogMessage(3), nullptr);
  EXPECT_EQ(model.getLogMessage(-1), nullptr);

  LogTableModel empty(nullptr);
  EXPECT_EQ(empty.rowCount(), 0);
  EXPECT_EQ(empty.getLogMessage(0), nullptr);
}

TEST_F(LogReading, ProxyOrder) {
  LogTableModel model(messages());
  LogTableProxyModel proxy;
  proxy.setSourceModel(&model);
  const auto column = [&](int sortColumn, int shown) {
    proxy.sort(sortColumn, Qt::AscendingOrder);
    QStringList texts;
    for (int row = 0; row < proxy.rowCount(); ++row) texts << proxy.index(row, shown).data().toString();
    return texts;
  };
  EXPECT_EQ(column(0, 0), (QStringList{"Information", "Warning", "Error"}));
  EXPECT_EQ(column(1, 1), (QStringList{"09:00:00.000", "10:00:00.000", "11:00:00.000"}));
  // Texts differing only in letter case are equal: the stable sort keeps their source order.
  EXPECT_EQ(column(2, 2), (QStringList{"Alpha", "ALPHA", "beta"}));
}

TEST_F(LogReading, DetailsDialog) {
  const LogMessage message{LogMessage::Warning, "09:05:07.042", "the whole\nmessage"};
  LogInfoDialog dialog("12/14/2026", message);
  EXPECT_EQ(dialog.windowTitle(), "Log");
  EXPECT_EQ(dialog.size(), QSize(480, 350));
  EXPECT_EQ(dialog.label_type->text(), "Warning");
  EXPECT_EQ(dialog.label_date->text(), "12/14/2026");
  EXPECT_EQ(dialog.label_time->text(), "09:05:07.042");
  EXPECT_EQ(dialog.textEdit->toPlainText(), "the whole\nmessage");
  EXPECT_TRUE(dialog.textEdit->isReadOnly());
  EXPECT_FALSE(dialog.label_icon->pixmap().isNull());
  EXPECT_EQ(dialog.findChild<QTextEdit*>("textEdit"), dialog.textEdit);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
  dialog.show();
  dialog.buttonBox->button(QDialogButtonBox::Close)->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
