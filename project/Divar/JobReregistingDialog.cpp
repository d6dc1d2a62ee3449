#include "JobReregistingDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "JOVWidgetUtil.h"

JobReregistingDialog::JobReregistingDialog(QWidget* parent) : QDialog(parent, JOVUtil::kTitleBarOnly) {
  setObjectName(QStringLiteral("JobReregistingDialog"));
  resize(412, 110);
  setWindowTitle(tr("Job Group Operation"));
  auto* grid = new QGridLayout(this);
  auto* column = new QVBoxLayout;
  auto* label = new QLabel(tr("Are you sure you want to re-register the job group?"), this);
  label->setObjectName(QStringLiteral("label"));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  checkBox_ = new QCheckBox(tr("Re-register failed jobs only"), this);
  checkBox_->setObjectName(QStringLiteral("checkBox"));
  column->addWidget(label);
  column->addWidget(checkBox_);
  grid->addLayout(column, 0, 0);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  grid->addWidget(line, 1, 0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this);
  buttons->setObjectName(QStringLiteral("buttonBox"));
  grid->addWidget(buttons, 2, 0);
  no_ = buttons->button(QDialogButtonBox::No);
  buttons->button(QDialogButtonBox::Yes)->setAutoDefault(false);
  no_->setDefault(true);
  no_->setFocus();
  connect(buttons->button(QDialogButtonBox::Yes), &QPushButton::clicked, this, &QDialog::accept);
  connect(no_, &QPushButton::clicked, this, &QDialog::reject);
  JOVUtil::setMaximumSizeToScreen(this);
}

void JobReregistingDialog::setCheckBoxEnabled(bool enabled) {
  checkBox_->setEnabled(enabled);
  if (!enabled) checkBox_->setChecked(false);
}

// A disabled box never asks for failed jobs only.
bool JobReregistingDialog::isCheckBoxChecked() const { return checkBox_->isEnabled() && checkBox_->isChecked(); }
