#include "OpenWithDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include "DivarLog.h"
#include "JOVWidgetUtil.h"

namespace {
constexpr const char16_t* kSource = u"OpenWithDialog";
}

OpenWithDialog::OpenWithDialog(const QString& path, QWidget* parent) : QDialog(parent, JOVUtil::kTitleBarOnly) {
  setObjectName(QStringLiteral("openWithDialog"));
  setWindowTitle(tr("Open with"));
  const QString windows = QString(path).replace(u'/', u'\\');
  programs_ = jov::win32::OpenWithPrograms(reinterpret_cast<const char16_t*>(windows.utf16()));
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel(tr("Choose the program you want to use to open this file:") + QStringLiteral("\n") +
                          QFileInfo(QString(path).replace(u'\\', u'/')).fileName(),
                      this);
  layout->addWidget(label_);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("programList"));
  for (const auto& program : programs_) {
    // The programs of the file's type come first, in bold.
    auto* item = new QListWidgetItem(QString::fromStdU16String(program.name), list_);
    QFont font = item->font();
    font.setBold(program.handlesType);
    item->setFont(font);
  }
  if (list_->count() > 0) list_->setCurrentRow(0);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setEnabled(list_->count() > 0);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { openWithSelected(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { openWithSelected(); });
  resize(420, 360);
  JOVUtil::setMaximumSizeToScreen(this);
}

bool OpenWithDialog::openWithSelected() {
  const int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(programs_.size())) return false;
  const std::vector<std::string>& command = programs_[static_cast<size_t>(row)].command;
  QStringList arguments;
  for (size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
  const QString program = QString::fromStdString(command.front());
  if (!QProcess::startDetached(program, arguments)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"OpenWithDialog::openWithSelected", u"%ls not started",
              program.toStdU16String().c_str());
    QMessageBox::warning(this, windowTitle(), tr("The program could not be started."));
    return false;
  }
  accept();
  return true;
}
