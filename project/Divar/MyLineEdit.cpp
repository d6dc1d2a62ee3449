#include "MyLineEdit.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include "DivarLog.h"
#include "JOVExplorerTreeBase.h"

namespace {
constexpr int kIconWidth = 24;
}

MyLineEdit::MyLineEdit(JOVExplorerTreeBase* view, const QModelIndex& index) : view(view), index(index) {
  QCoreApplication::processEvents();
  if (!this->view || !this->view->viewport()) {
    DIVAR_LOG(DivarLog::kInfo, u"ExplorerTabPane", u"MyLineEdit::MyLineEdit", u"viewport NULL");
    if (this->view) this->view->setIndexWidget(index, nullptr);
    deleteLater();
    return;
  }
  view->setIndexWidget(index, this);
  startText = index.model() ? index.data(Qt::EditRole).toString() : QString();
  setText(startText);
  const int width = this->width() - kIconWidth;
  const int available = view->viewport()->width() - (x() + kIconWidth + 1);
  if (available < width) resize(available, height());
  setMaximumWidth(width);
  move(x() + kIconWidth, y());
  selectAll();
  setFocus();
  connect(this, &QLineEdit::editingFinished, this, &MyLineEdit::on_editingFinished);
}

void MyLineEdit::removeFromView() {
  // The view deletes its index widget later; nothing may follow in this object.
  if (view) view->setIndexWidget(index, nullptr);
}

void MyLineEdit::on_editingFinished() {
  if (finished) return;
  finished = true;
  if (view && index.isValid() && text() != startText) view->on_Rename(index, text());
  removeFromView();
}

void MyLineEdit::keyPressEvent(QKeyEvent* event) {
  // Escape drops the editor without a rename; the key then goes to the line edit like any other.
  if (event->key() == Qt::Key_Escape) {
    finished = true;
    removeFromView();
  }
  QLineEdit::keyPressEvent(event);
}
