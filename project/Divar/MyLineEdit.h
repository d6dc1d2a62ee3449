// The name editor of a rename in the explorer's trees: a line edit laid over the item's row, past its
// icon. Finishing with a changed text renames the item through the tree; Escape leaves it unchanged.
// The editor removes itself from the view, which deletes it.
#pragma once

#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>

class JOVExplorerTreeBase;

class MyLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  MyLineEdit(JOVExplorerTreeBase* view, const QModelIndex& index);

 public slots:
  void on_editingFinished();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void removeFromView();

  QPointer<JOVExplorerTreeBase> view;
  QPersistentModelIndex index;
  QString startText;
  bool finished = false;
};
