#include "JOVTranslateComfirmDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include "JOVExplorerEngine.h"

namespace {

RegistrationDialogBase::Layout confirmLayout() {
  RegistrationDialogBase::Layout l;
  l.spanningBox = {10, 70, 16, 16};
  l.spanning1 = {30, 70, 501, 16};
  l.spanning2 = {30, 86, 501, 16};
  l.spanning3 = {30, 110, 501, 16};
  l.sourceCaption = {22, 145, 81, 16};
  l.source = {96, 145, 331, 16};
  l.etc = {490, 145, 41, 20};
  l.destinationCaption = {22, 165, 81, 16};
  l.destination = {96, 165, 431, 20};
  l.picture = {80, 185, 96, 96};
  l.volumeLabel = {180, 195, 271, 16};
  l.bar = {180, 212, 348, 19};
  l.keys = {QRect(180, 247, 10, 14), QRect(180, 269, 10, 14), QRect(180, 289, 10, 14)};
  l.keyCaptions = {QRect(195, 245, 241, 20), QRect(195, 265, 241, 20), QRect(195, 285, 241, 20)};
  l.values = {QRect(440, 245, 81, 16), QRect(440, 265, 81, 16), QRect(440, 285, 81, 16)};
  l.jobsCaption = {180, 305, 251, 16};
  l.jobs = {440, 305, 81, 16};
  l.freeCaption = {180, 325, 251, 16};
  l.free = {440, 325, 81, 16};
  l.totalCaption = {180, 345, 251, 16};
  l.total = {440, 345, 81, 16};
  l.buttons = {330, 381, 201, 41};
  return l;
}

}  // namespace

JOVTranslateComfirmDialog::JOVTranslateComfirmDialog(QWidget* parent)
    : RegistrationDialogBase(QStringLiteral("JOVTranslateComfirmDialog"), QSize(540, 425), confirmLayout(), parent) {
  QLabel* first = addLabel("label_regmessage_1", tr("A new job group is created."), QRect(10, 20, 521, 16));
  first->setWordWrap(true);
  addLabel("label_regmessage_2", tr("Are you sure you want to register it?"), QRect(10, 40, 521, 16));
  auto* line = new QFrame(this);
  line->setObjectName(QStringLiteral("line"));
  line->setGeometry(0, 370, 531, 16);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  dontShowAgain = new QCheckBox(tr("Do not show this message again."), this);
  dontShowAgain->setObjectName(QStringLiteral("checkBox_dontShowAgain"));
  dontShowAgain->setGeometry(10, 390, 281, 20);
  dontShowAgain->hide();
  setTabOrder(destinationField, dontShowAgain);
  setTabOrder(dontShowAgain, buttonBox);
}

void JOVTranslateComfirmDialog::setDontShowAgainChecked(bool checked) { dontShowAgain->setChecked(checked); }

void JOVTranslateComfirmDialog::setupConfirmDialog(const TransferInfo& info) {
  fillTransfer(info);
  dontShowAgain->show();
}

void JOVTranslateComfirmDialog::onAnswer(bool) {
  // Written whichever the answer: the user asked not to be asked again.
  if (dontShowAgain->isChecked()) JOVExplorerEngine::getJOVExplorerEngine()->setCallConfirmationDialog();
}
