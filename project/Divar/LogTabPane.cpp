#include "LogTabPane.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "DivarLog.h"
#include "JOVDisplayText.h"
#include "JOVExplorerApplication.h"
#include "JOVExplorerEngine.h"
#include "JOVHostPath.h"
#include "JOVMessageBox.h"
#include "JOVWidgetUtil.h"
#include "LogTableModel.h"

namespace {

constexpr const WCHAR* kSource = u"LogTabPane";

// The form's short date of every Japanese locale: "yyyy/MM/dd", the reader's date text.
QLocale readerLocale() { return QLocale(QLocale::Japanese); }

}  // namespace

LogTabPane::LogTabPane(QWidget* parent, const QString& logFolder)
    : JOVTabPane(parent), interfaceLocale(JOVExplorerApplication::getSystemLocal()) {
  setWindowTitle(QStringLiteral("Form"));
  resize(1269, 651);
  verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName("verticalLayout");
  verticalLayout->setSpacing(8);
  QMargins margins = verticalLayout->contentsMargins();
  margins.setTop(18);
  verticalLayout->setContentsMargins(margins);
  horizontalLayout = new QHBoxLayout;
  horizontalLayout->setObjectName("horizontalLayout");
  label = new QLabel(tr("Date"), this);
  label->setObjectName("label");
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  label->setMinimumWidth(40);
  comboBox = new QComboBox(this);
  comboBox->setObjectName("comboBox");
  comboBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  comboBox->setMinimumWidth(120);
  comboBox->setFocusPolicy(Qt::StrongFocus);
  const auto typeBox = [this](const char* name, const char* text) {
    auto* box = new QCheckBox(tr(text), this);
    box->setObjectName(QString::fromLatin1(name));
    box->setMinimumWidth(80);
    box->setChecked(true);
    return box;
  };
  checkBox_info = typeBox("checkBox_info", "Information");
  checkBox_warning = typeBox("checkBox_warning", "Warning");
  checkBox_error = typeBox("checkBox_error", "Error");
  pushButton = new PushButton_EnterTrigger(tr("Export"), this);
  pushButton->setObjectName("pushButton");
  pushButton->setMinimumWidth(120);
  horizontalLayout->addWidget(label);
  horizontalLayout->addWidget(comboBox);
  for (QCheckBox* box : {checkBox_info, checkBox_warning, checkBox_error}) {
    horizontalLayout->addSpacing(12);
    horizontalLayout->addWidget(box);
  }
  horizontalLayout->addStretch(1);
  horizontalLayout->addWidget(pushButton);
  verticalLayout->addLayout(horizontalLayout);

  tableView = new QTableView(this);
  tableView->setObjectName("tableView");
  tableView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  QPalette palette = tableView->palette();
  palette.setColor(QPalette::Active, QPalette::Highlight, QColor(51, 153, 255));
  palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(51, 153, 255));
  palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(200, 200, 200));
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::AlternateBase, QColor(240, 240, 240));
  }
  tableView->setPalette(palette);
  tableView->setFocusPolicy(Qt::WheelFocus);
  tableView->setContextMenuPolicy(Qt::CustomContextMenu);
  tableView->setAutoScroll(true);
  tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tableView->setTabKeyNavigation(false);
  tableView->setAlternatingRowColors(true);
  tableView->setSelectionMode(QAbstractItemView::SingleSelection);
  tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
  tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  tableView->setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
  tableView->setShowGrid(false);
  tableView->setSortingEnabled(true);
  tableView->setCornerButtonEnabled(false);
  tableView->horizontalHeader()->setMinimumSectionSize(15);
  tableView->horizontalHeader()->setHighlightSections(false);
  tableView->horizontalHeader()->setSortIndicatorShown(false);
  tableView->verticalHeader()->setVisible(false);
  tableView->verticalHeader()->setDefaultSectionSize(20);
  tableView->verticalHeader()->setHighlightSections(false);
  verticalLayout->addWidget(tableView);
  setTabOrder(comboBox, checkBox_info);
  setTabOrder(checkBox_info, checkBox_warning);
  setTabOrder(checkBox_warning, checkBox_error);
  setTabOrder(checkBox_error, pushButton);
  setTabOrder(pushButton, tableView);

  cabFilter = tr("cab file(*.cab)");
  qRegisterMetaType<LogExportResult>("LogExportResult");
  reader = boost::make_shared<LogReader>(logFolder);
  connect(reader.get(), &LogReader::on_finished_logExport, this, &LogTabPane::on_finished_logExport);

  model = boost::make_shared<LogTableModel>(boost::make_shared<LogMessageList>());
  proxy = boost::make_shared<LogTableProxyModel>();
  proxy->setSourceModel(model.get());
  proxy->setSortRole(Qt::UserRole);
  proxy->setDynamicSortFilter(true);
  tableView->setModel(proxy.get());
  const int widths[] = {110, 110, 950};
  for (int column = 0; column < 3; ++column) {
    tableView->setColumnWidth(column, widths[column]);
    tableView->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
  }
  tableView->horizontalHeader()->setSectionsMovable(true);

  menu = boost::make_shared<QMenu>();
  connect(menu->addAction(tr("Details")), &QAction::triggered, this, &LogTabPane::on_contextMenu_triggered);
  for (QCheckBox* box : {checkBox_info, checkBox_warning, checkBox_error}) {
    connect(box, &QCheckBox::clicked, this, &LogTabPane::on_checkBox_clicked);
  }
  connect(tableView->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, &LogTabPane::on_tableView_sort);

  enterAction = new QAction(QStringLiteral("Enter"), this);
  enterAction->setShortcut(Qt::Key_Return);
  addAction(enterAction);
  connect(enterAction, &QAction::triggered, pushButton, &PushButton_EnterTrigger::on_triggered);
  connect(enterAction, &QAction::triggered, this, &LogTabPane::on_onEnter_logList);

  connect(pushButton, &QPushButton::clicked, this, &LogTabPane::on_pushButton_clicked);
  connect(comboBox, &QComboBox::currentTextChanged, this, &LogTabPane::on_comboBox_currentTextChanged);
  connect(tableView, &QTableView::doubleClicked, this, &LogTabPane::on_tableView_doubleClicked);
  connect(tableView, &QTableView::customContextMenuRequested, this,
          &LogTabPane::on_tableView_customContextMenuRequested);
}

LogTabPane::~LogTabPane() {
  // The view lets go of the proxy before the proxy lets go of the model.
  tableView->setModel(nullptr);
  proxy->setSourceModel(nullptr);
}

void LogTabPane::on_tabActived() {
  QHeaderView* header = tableView->horizontalHeader();
  header->setSortIndicator(1, Qt::DescendingOrder);
  header->setSortIndicatorShown(false);
  refreshDateList();
}

void LogTabPane::on_tabDeactived() { comboBox->clear(); }

void LogTabPane::on_tabUpdate() { on_tabActived(); }

void LogTabPane::refreshDateList() {
  const QString remembered = comboBox->currentText();
  const auto dates = reader->getLogDateList();
  QStringList sorted(dates->begin(), dates->end());
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  {
    // The box is filled afresh, so a refresh of the shown tab does not list the dates again.
    const QSignalBlocker blocker(comboBox);
    comboBox->clear();
    for (const QString& date : sorted) {
      QString shown;
      convertDateFormat(readerLocale(), interfaceLocale, date, shown);
      comboBox->addItem(shown);
    }
    if (!remembered.isEmpty()) {
      const int found = comboBox->findText(remembered, Qt::MatchFixedString);
      if (found >= 0) comboBox->setCurrentIndex(found);
    }
  }
  refreshTable();
  tableView->selectRow(0);
}

void LogTabPane::refreshTable() {
  QString date;
  convertDateFormat(interfaceLocale, readerLocale(), comboBox->currentText(), date);
  uint8_t mask = 0;
  if (checkBox_info->isChecked()) mask |= LogMessage::Information;
  if (checkBox_warning->isChecked()) mask |= LogMessage::Warning;
  if (checkBox_error->isChecked()) mask |= LogMessage::Error;
  const boost::shared_ptr<LogTableModel> previous = model;
  model = boost::make_shared<LogTableModel>(reader->getLogMessageList(mask, date));
  proxy->setSourceModel(model.get());
}

void LogTabPane::on_comboBox_currentTextChanged(const QString&) {
  refreshTable();
  tableView->selectRow(0);
}

void LogTabPane::on_checkBox_clicked() { refreshTable(); }

void LogTabPane::on_tableView_sort(int, Qt::SortOrder) { tableView->horizontalHeader()->setSortIndicatorShown(true); }

void LogTabPane::showDetails(const QModelIndex& proxyIndex) {
  const QModelIndex source = proxy->mapToSource(proxyIndex);
  if (source.row() < 0 || source.column() < 0 || !model) return;
  const LogMessage* message = model->getLogMessage(source.row());
  if (!message) return;
  LogInfoDialog dialog(comboBox->currentText(), *message);
  dialog.exec();
}

void LogTabPane::on_tableView_doubleClicked(const QModelIndex& index) { showDetails(index); }

void LogTabPane::on_contextMenu_triggered() {
  const QModelIndexList rows = tableView->selectionModel()->selectedRows(0);
  if (!rows.isEmpty()) showDetails(rows.first());
}

void LogTabPane::on_onEnter_logList() {
  if (tableView->hasFocus()) showDetails(tableView->currentIndex());
}

void LogTabPane::on_tableView_customContextMenuRequested(const QPoint&) { menu->exec(QCursor::pos()); }

void LogTabPane::on_pushButton_clicked() {
  constexpr const WCHAR* kFunction = u"LogTabPane::on_pushButton_clicked";
  LogExportConfirmDialog confirm(driveLogAvailable && driveLogAvailable());
  if (confirm.exec() != QDialog::Accepted) return;

  const auto engine = JOVExplorerEngine::getJOVExplorerEngine();
  QString start = engine->getLogExportDestination();
  if (start.isEmpty() || !QDir(JOVUtil::toHostPath(start)).exists()) start = engine->getDefaultDestination();
  QFileDialog dialog(nullptr, QString(), QString(), QString());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDirectory(JOVUtil::toHostPath(start));
  dialog.setWindowFlags(JOVUtil::kTitleBarOnly);
  dialog.setLabelText(QFileDialog::FileName, tr("File name"));
  dialog.setLabelText(QFileDialog::FileType, tr("File Type"));
  JOVUtil::setMaximumSizeToScreen(&dialog);
  dialog.setNameFilters(QStringList{cabFilter});
  dialog.selectNameFilter(cabFilter);
  dialog.setDefaultSuffix(QStringLiteral("cab"));
  dialog.selectFile(QStringLiteral("jov_%1.cab").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
  if (dialog.exec() != QDialog::Accepted) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"file dialog return reject");
    return;
  }
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"no file select");
    return;
  }
  engine->setLogExportDestination(dialog.directory().absolutePath());
  pushButton->setEnabled(false);
  reader->exportLog(files.first(), confirm.isIncludeDriveLog());
}

void LogTabPane::on_finished_logExport(LogExportResult isSuccess) {
  JOVMessageBox box;
  box.setWindowTitle(tr("Log"));
  box.setWindowFlags(JOVUtil::kTitleBarOnly);
  box.setStandardButtons(QMessageBox::Close);
  // Written without source position, so that the log tab shows them.
  if (isSuccess == 2) {
    DRULLogger::writeLog(0, DRULLogger::LogOperationError, 0, nullptr, nullptr, 0, u"Logs export failed.");
    box.setText(tr("Export incompleted.\nExport is discontinued due to an error."));
  } else {
    DRULLogger::writeLog(0, DRULLogger::LogOperation, 0, nullptr, nullptr, 0, u"Logs export completed.");
    box.setText(tr("Export completed."));
  }
  box.run();
  pushButton->setEnabled(true);
}

// ---- LogExportConfirmDialog -----------------------------------------------------------------------

LogExportConfirmDialog::LogExportConfirmDialog(bool driveLogAvailable, QWidget* parent) : QDialog(parent) {
  const auto text = [](const char* s) { return QCoreApplication::translate("LogExportConfirmDialog", s); };
  resize(674, 172);
  setWindowTitle(text("Log"));
  setWindowFlags(JOVUtil::kTitleBarOnly);
  JOVUtil::setMaximumSizeToScreen(this);
  buttonBox = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this);
  buttonBox->setObjectName("buttonBox");
  buttonBox->setGeometry(370, 130, 301, 32);
  label_main = new QLabel(text("Are you sure you want to export logs?"), this);
  label_main->setObjectName("label_main");
  label_main->setGeometry(10, 10, 441, 16);
  label_main->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  checkBox_including = new QCheckBox(text("Export logs include drive log."), this);
  checkBox_including->setObjectName("checkBox_including");
  checkBox_including->setGeometry(10, 30, 441, 21);
  label_sub = new QLabel(
      text("Eject cartridge from drive.\nUnable to get the log from drive a cartridge is injected.\n"), this);
  label_sub->setObjectName("label_sub");
  label_sub->setGeometry(30, 60, 631, 51);
  label_sub->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
  QPushButton* no = buttonBox->button(QDialogButtonBox::No);
  no->setDefault(true);
  no->setFocus();
  checkBox_including->setChecked(driveLogAvailable);
  checkBox_including->setEnabled(driveLogAvailable);
  if (!driveLogAvailable) {
    QPalette palette = label_sub->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      palette.setColor(group, QPalette::WindowText, QColor(Qt::gray));
    }
    label_sub->setPalette(palette);
  }
}

bool LogExportConfirmDialog::isIncludeDriveLog() const { return checkBox_including->isChecked(); }
