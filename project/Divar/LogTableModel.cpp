#include "LogTableModel.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QTextEdit>

static void initLogTabResources() { Q_INIT_RESOURCE(divar_logtab); }

LogTableModel::LogTableModel(boost::shared_ptr<LogMessageList> list, QObject* parent)
    : QAbstractTableModel(parent), list_(std::move(list)) {
  // The type icons of the rows and of the details dialog.
  static const bool loaded = (initLogTabResources(), true);
  Q_UNUSED(loaded);
  for (const char* text : {"Type", "Time", "Contents"}) headers_ << QCoreApplication::translate("LogTableModel", text);
}

int LogTableModel::rowCount(const QModelIndex& parent) const {
  return list_ && !parent.isValid() ? static_cast<int>(list_->size()) : 0;
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
  const LogMessage* message = index.isValid() ? getLogMessage(index.row()) : nullptr;
  if (!message) return {};
  switch (index.column()) {
    case 0:
      if (role == Qt::DisplayRole) return message->typeToQString();
      if (role == Qt::DecorationRole) return message->getTypeIcon();
      return {};
    case 1: return role == Qt::DisplayRole ? QVariant(message->getTime()) : QVariant();
    case 2: return role == Qt::DisplayRole ? QVariant(message->getContents()) : QVariant();
    default: return {};
  }
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(int(Qt::AlignLeft));
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < headers_.size()) {
    return headers_[section];
  }
  return {};
}

const LogMessage* LogTableModel::getLogMessage(int row) const {
  if (!list_ || row < 0 || row >= list_->size()) return nullptr;
  return &list_->at(row);
}

bool LogTableProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const auto* model = qobject_cast<const LogTableModel*>(sourceModel());
  if (!model) return false;
  const LogMessage* a = model->getLogMessage(left.row());
  const LogMessage* b = model->getLogMessage(right.row());
  if (!a || !b) return false;
  switch (left.column()) {
    case 0: return a->type < b->type;
    case 1: return a->getTime().compare(b->getTime(), Qt::CaseSensitive) < 0;
    case 2: return a->getContents().toUpper().compare(b->getContents().toUpper(), Qt::CaseSensitive) < 0;
    default: return false;
  }
}

LogInfoDialog::LogInfoDialog(const QString& date, const LogMessage& message, QWidget* parent) : QDialog(parent) {
  static const bool loaded = (initLogTabResources(), true);
  Q_UNUSED(loaded);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(480, 350);
  setWindowTitle(QCoreApplication::translate("LogInfoDialog", "Log"));
  const auto place = [](QWidget* widget, const char* name, int x, int y, int w, int h) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
  };
  label_icon = new QLabel(this);
  place(label_icon, "label_icon", 10, 10, 18, 18);
  label_icon->setPixmap(message.getTypeIcon().pixmap(18, 18, QIcon::Normal, QIcon::Off));
  label_type = new QLabel(message.typeToQString(), this);
  place(label_type, "label_type", 36, 12, 121, 16);
  label_2 = new QLabel(QCoreApplication::translate("LogInfoDialog", "DateTime"), this);
  place(label_2, "label_2", 10, 30, 121, 16);
  label_date = new QLabel(date, this);
  place(label_date, "label_date", 140, 30, 91, 16);
  label_time = new QLabel(message.getTime(), this);
  place(label_time, "label_time", 240, 30, 101, 16);
  textEdit = new QTextEdit(this);
  place(textEdit, "textEdit", 10, 50, 461, 251);
  textEdit->setReadOnly(true);
  textEdit->setPlainText(message.getContents());
  buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
  place(buttonBox, "buttonBox", 130, 310, 341, 32);
  connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}
