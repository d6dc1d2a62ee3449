#include "JOVTranslateWarningDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBrowser>

#include "DivarLog.h"

namespace {

RegistrationDialogBase::Layout warningLayout() {
  RegistrationDialogBase::Layout l;
  l.spanningBox = {50, 110, 16, 16};
  l.spanning1 = {70, 110, 461, 16};
  l.spanning2 = {70, 126, 461, 16};
  l.spanning3 = {70, 150, 461, 16};
  l.sourceCaption = {13, 184, 76, 16};
  l.source = {96, 184, 331, 16};
  l.etc = {490, 184, 36, 16};
  l.destinationCaption = {13, 205, 76, 16};
  l.destination = {92, 201, 436, 20};
  l.picture = {85, 220, 96, 96};
  l.volumeLabel = {180, 230, 351, 16};
  l.bar = {180, 252, 348, 19};
  l.keys = {QRect(180, 280, 10, 16), QRect(180, 300, 10, 16), QRect(180, 322, 10, 16)};
  l.keyCaptions = {QRect(195, 280, 246, 16), QRect(195, 300, 246, 16), QRect(195, 321, 246, 16)};
  l.values = {QRect(450, 280, 81, 16), QRect(450, 300, 81, 16), QRect(450, 320, 81, 20)};
  l.jobsCaption = {180, 340, 261, 21};
  l.jobs = {450, 340, 81, 21};
  l.freeCaption = {180, 360, 261, 16};
  l.free = {450, 360, 81, 16};
  l.totalCaption = {180, 380, 261, 16};
  l.total = {450, 380, 81, 16};
  l.buttons = {375, 726, 161, 31};
  return l;
}

void logStatus(const char* text) {
  DIVAR_LOG(DivarLog::kInfo, u"JOVTranslateWarningDialog", u"JOVTranslateWarningDialog::setupWarningInformation", u"%hs",
            text);
}

}  // namespace

JOVTranslateWarningDialog::JOVTranslateWarningDialog(QWidget* parent)
    : RegistrationDialogBase(QStringLiteral("JOVTranslateWarningDialog"), QSize(540, 760), warningLayout(), parent) {
  warningIcon = addLabel("label_WarningIcon", {}, QRect(10, 40, 32, 32));
  warningIcon->setPixmap(QPixmap(QStringLiteral(":/Resources/warnning.png")));
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("layoutWidget"));
  row->setGeometry(50, 10, 481, 96);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  question = new QLabel(tr("A new job group is created.\nAre you sure you want to register it?"), row);
  question->setObjectName(QStringLiteral("label_regmessage"));
  question->setWordWrap(true);
  layout->addWidget(question);
  subMessage = addLabel("label_subMessage", QStringLiteral("Sub message"), QRect(10, 400, 516, 41));
  list = new QTextBrowser(this);
  list->setObjectName(QStringLiteral("textBrowser"));
  list->setGeometry(10, 445, 521, 276);
  list->setFocusPolicy(Qt::NoFocus);
  buttonBox->setFocusPolicy(Qt::StrongFocus);
}

void JOVTranslateWarningDialog::setupWarningDialog(const TransferInfo& info, const TransferStatus&) { fillTransfer(info); }

void JOVTranslateWarningDialog::setupWarningInformation(const TransferInfo&, const TransferStatus& warning,
                                                        bool cartridgeSpanning) {
  status = warning;
  int n = 0;
  QString lines;
  const auto numbered = [&](const QStringList& names, const std::function<QString(int, const QString&)>& line) {
    for (int i = 0; i < names.size(); ++i) lines += line(n + i + 1, names[i]) + u'\n';
    n += int(names.size());
  };
  QString text;
  QString head;
  switch (warning.status_) {
    case TransferStatus::T_ERROR_ILLEGAL_CHAR: {
      text = tr("Are you sure you want to continue registration of job group?\n\nUnable  to register all jobs: Illegal "
                "characters are found in some file names.");
      head = tr("For illegal characters, please refer to the Help of Velarion Utility.") + u'\n';
      for (const IllegalCharEntry& entry : warning.illegalChars_) {
        QString chars;
        for (const QChar c : entry.chars) chars += tr("\"%1\", ").arg(c);
        chars.chop(2);
        lines += tr("%1 \"%2\" uses \"%3\".").arg(++n).arg(entry.path, chars) + u'\n';
      }
      logStatus("TransferStatus::T_ERROR_ILLEGAL_CHAR.");
      break;
    }
    case TransferStatus::T_ERROR_FILENAME_LENGTH:
      text = tr("Are you sure you want to continue registration of job group?\n\nUnable  to register all jobs. Some file "
                "names exceed the length limitation.");
      head = tr("Folder name or file name shall be up to 127 characters in Unicode 2.0.\nA surrogate pair counts as two "
                "characters.\n") + u'\n';
      numbered(warning.tooLongNames_, [](int number, const QString& path) {
        const int slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
        return tr("%1 The file name length of \"%2\" at %3 is over the limitation.")
            .arg(number)
            .arg(path.mid(slash + 1), slash < 0 ? QString() : path.left(slash));
      });
      logStatus("TransferStatus::T_ERROR_FILENAME_LENGTH.");
      break;
    case TransferStatus::T_ERROR_FILENAME: {
      text = tr("Are you sure you want to continue registration of job group?\nUnable to register all jobs: violation of "
                "naming rules is found in some file names.");
      head = tr("For naming rules, please refer to the Help of Velarion Utility.\n") + u'\n';
      const std::tuple<const QStringList*, QString, bool> rules[] = {
          {&warning.dotNames_, tr("File name uses \".\" only."), false},
          {&warning.dotDotNames_, tr("File name uses \"..\" only."), false},
          {&warning.fileNamesEndingWithDot_, tr("At the end of the file name \".\""), true},
          {&warning.folderNamesEndingWithDot_, tr("At the end of the folder name \".\""), true},
          {&warning.fileNamesEndingWithSpace_, tr("At the end of the file name \"space\""), true},
          {&warning.folderNamesEndingWithSpace_, tr("At the end of the folder name \"space\""), true},
          {&warning.dollarNames_, tr("Under the root directory, \"$\""), false},
          {&warning.doubleDollarNames_, tr("Under the root directory, \"$$\""), false},
      };
      for (const auto& [names, rule, withName] : rules) {
        numbered(*names, [&rule = rule, withName = withName](int number, const QString& name) {
          return withName ? tr("%1 %2 %3").arg(number).arg(name, rule) : tr("%1 %2").arg(number).arg(rule);
        });
      }
      logStatus("TransferStatus::T_ERROR_FILENAME.");
      break;
    }
    case TransferStatus::T_NO_SPACE:
      text = tr("Are you sure you want to continue registration of job group?\nUnable to register all jobs: The transfer "
                "destination does not have enough free space.");
      numbered(warning.overCapacityNames_,
               [](int number, const QString& name) { return tr("%1 %2").arg(number).arg(name); });
      if (cartridgeSpanning) warningIcon->hide();
      logStatus("TransferStatus::T_NO_SPACE.");
      break;
    default:
      logStatus("TransferStatus error code.");
      break;
  }
  question->setText(text);
  subMessage->setText(tr("The jobs about following files will be failed.\nTotal number: %1 files").arg(n));
  list->setPlainText(text.isEmpty() ? QString() : head + lines + u'\n');
}

QString JOVTranslateWarningDialog::makeFailedEntriesText(const TransferStatus& status) {
  QString text;
  int number = 1;
  const auto append = [&](const QStringList& entries) {
    for (const QString& entry : entries) {
      if (number > 3) return;
      text += QStringLiteral(" [%1] %2").arg(number++).arg(entry);
    }
  };
  append(status.tooLongNames_);
  QStringList illegal;
  for (const IllegalCharEntry& entry : status.illegalChars_) illegal << entry.path;
  append(illegal);
  for (const QStringList* names :
       {&status.dotNames_, &status.dotDotNames_, &status.fileNamesEndingWithDot_, &status.folderNamesEndingWithDot_,
        &status.fileNamesEndingWithSpace_, &status.folderNamesEndingWithSpace_, &status.dollarNames_,
        &status.doubleDollarNames_}) {
    append(*names);
  }
  return text;
}

void JOVTranslateWarningDialog::onAnswer(bool yes) {
  if (yes) return;
  DRULLogger::writeLog(0, 7, 0, nullptr, nullptr, 0, u"Job group registration failed. %ls%ls",
                       JOVFilerTransferExecCheck::makeErrorCodeText(status.status_).toStdU16String().c_str(),
                       makeFailedEntriesText(status).toStdU16String().c_str());
}
