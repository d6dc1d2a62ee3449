// The log tab on the offscreen platform: the date box in three locales and across refreshes, the type
// boxes, the details dialog, the export confirmation, and an export from the button to its result box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "JOVExplorerEngine.h"
#include "LogTabPane.h"
#include "LogTableModel.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using divar_testing::WhenShown;

class LogTab : public ::testing::Test {
 protected:
  void SetUp() override {
    write("JOVF_20261214.log", "[1] [09:00:00:000.000] info of the 14th\n[2] [09:30:00:000.000] warning\n"
                               "[3] [10:00:00:000.000] error\n");
    write("JOVF_20240105.log", "[1] [08:00:00:000.000] info of 2024\n");
    write("JOVF_20261203.log", "[1] [08:00:00:000.000] info of the 3rd\n");
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
  }
  QString folder() const { return QString::fromStdString(dir_.path().string()); }
  static QStringList items(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts;
  }
  static QStringList column(const QTableView* view, int c) {
    QStringList texts;
    for (int row = 0; row < view->model()->rowCount(); ++row) texts << view->model()->index(row, c).data().toString();
    return texts;
  }

  jov::testing::TempDir dir_;
};

TEST_F(LogTab, DatesNewestFirstInTheInterfaceLocale) {
  struct Case {
    QLocale locale;
    QStringList dates;
  };
  const Case cases[] = {
      {QLocale(QLocale::Japanese, QLocale::Japan), {"2026/12/14", "2026/12/03", "2024/01/05"}},
      {QLocale(QLocale::German, QLocale::Germany), {"12/14/2026", "12/03/2026", "01/05/2024"}},
      {QLocale(QLocale::English, QLocale::UnitedStates), {"12/14/2026", "12/03/2026", "01/05/2024"}},
  };
  for (const Case& c : cases) {
    LogTabPane pane(nullptr, folder());
    pane.setInterfaceLocale(c.locale);
    pane.on_tabActived();
    EXPECT_EQ(items(pane.comboBox), c.dates) << c.locale.name().toStdString();
    EXPECT_EQ(column(pane.tableView, 2), (QStringList{"error", "warning", "info of the 14th"}));  // newest first
    // Two refreshes of the shown tab list every date once and keep the chosen one.
    pane.comboBox->setCurrentIndex(1);
    EXPECT_EQ(column(pane.tableView, 2), QStringList{"info of the 3rd"});
    pane.on_tabUpdate();
    pane.on_tabUpdate();
    EXPECT_EQ(items(pane.comboBox), c.dates);
    EXPECT_EQ(pane.comboBox->currentIndex(), 1);
    pane.on_tabDeactived();
    EXPECT_EQ(pane.comboBox->count(), 0);
  }
}

TEST_F(LogTab, TypeBoxesFilterTheTable) {
  LogTabPane pane(nullptr, folder());
  pane.setInterfaceLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  pane.on_tabActived();
  pane.checkBox_info->click();
  EXPECT_EQ(column(pane.tableView, 0), (QStringList{"Error", "Warning"}));
  pane.checkBox_warning->click();
  pane.checkBox_error->click();
  EXPECT_EQ(pane.tableView->model()->rowCount(), 0);
  pane.checkBox_warning->click();
  EXPECT_EQ(column(pane.tableView, 2), QStringList{"warning"});
}

TEST_F(LogTab, EmptyFolderGivesNoDates) {
  LogTabPane pane(nullptr, folder() + "/absent");
  pane.on_tabActived();
  EXPECT_EQ(pane.comboBox->count(), 0);
  EXPECT_EQ(pane.tableView->model()->rowCount(), 0);
}

TEST_F(LogTab, DetailsOfTheDoubleClickedRow) {
  LogTabPane pane(nullptr, folder());
  pane.setInterfaceLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  pane.on_tabActived();
  QString type, date, time, text;
  WhenShown<LogInfoDialog>([&](LogInfoDialog* dialog) {
    type = dialog->label_type->text();
    date = dialog->label_date->text();
    time = dialog->label_time->text();
    text = dialog->textEdit->toPlainText();
    dialog->reject();
  });
  pane.on_tableView_doubleClicked(pane.tableView->model()->index(1, 2));
  EXPECT_EQ(type, "Warning");
  EXPECT_EQ(date, "12/14/2026");
  EXPECT_EQ(time, "09:30:00.000");
  EXPECT_EQ(text, "warning");
}

TEST_F(LogTab, ConfirmationFollowsTheDrives) {
  for (bool available : {true, false}) {
    LogExportConfirmDialog dialog(available);
    EXPECT_EQ(dialog.checkBox_including->isChecked(), available);
    EXPECT_EQ(dialog.checkBox_including->isEnabled(), available);
    EXPECT_EQ(dialog.isIncludeDriveLog(), available);
    EXPECT_EQ(dialog.label_sub->palette().color(QPalette::Active, QPalette::WindowText) == QColor(Qt::gray), !available);
    EXPECT_TRUE(dialog.buttonBox->button(QDialogButtonBox::No)->isDefault());
    EXPECT_EQ(dialog.size(), QSize(674, 172));
  }
}

TEST_F(LogTab, ExportFromTheButtonToTheResultBox) {
  jov::testing::TempMachine machine;  // the dump hand-shake's events find no service here
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  LogTabPane pane(nullptr, folder());
  LogExportSources sources;
  sources.logFolder = [](const QString&, QString&) { return false; };
  pane.getReader()->exportSources = sources;
  pane.driveLogAvailable = [] { return false; };
  const QString destination = QString::fromStdString((out / "jov_test.cab").string());
  QString proposed, result;
  bool buttonWhileRunning = true;
  WhenShown<LogExportConfirmDialog>([&](LogExportConfirmDialog* confirm) {
    WhenShown<QFileDialog>([&](QFileDialog* files) {
      proposed = files->selectedFiles().value(0);
      WhenShown<QMessageBox>([&](QMessageBox* box) {
        result = box->text();
        buttonWhileRunning = pane.pushButton->isEnabled();
        box->reject();
      });
      files->selectFile(destination);
      QMetaObject::invokeMethod(files, "accept");
    });
    confirm->buttonBox->button(QDialogButtonBox::Yes)->click();
  });
  pane.pushButton->click();
  // The wait dialog closes on the exporter's end; its result arrives as a separate queued event.
  ASSERT_TRUE(divar_testing::WaitFor([&] { return !result.isEmpty(); }));
  EXPECT_TRUE(proposed.endsWith(QStringLiteral("jov_%1.cab").arg(QDate::currentDate().toString("yyyyMMdd"))))
      << proposed.toStdString();
  EXPECT_EQ(result, "Export completed.");
  EXPECT_FALSE(buttonWhileRunning);
  EXPECT_TRUE(pane.pushButton->isEnabled());
  EXPECT_TRUE(fs::exists(out / "jov_test.cab"));
  EXPECT_EQ(JOVExplorerEngine::getJOVExplorerEngine()->getLogExportDestination(),
            QString::fromStdString(out.string()));
  EXPECT_GE(divar_testing::LogCount("] Logs export completed."), 1u);
}

}  // namespace
