// A one-column file-system model of local folders whose names can be edited and whose rows drag as
// the Divar's own drag data; roots and the "/Volumes" folder are never dragged. Paths that enter the
// pending list are re-evaluated on the next turn of the event loop.
#pragma once

#include <QFileSystemModel>
#include <QStringList>
#include <QTimer>

class LocalFileSystemModel : public QFileSystemModel {
  Q_OBJECT
 public:
  explicit LocalFileSystemModel(QObject* parent = nullptr);

  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

  // Re-evaluates the path's node at the next turn of the event loop.
  void updateCache(const QString& path);

 private slots:
  void updateCacheTimerFire();

 private:
  void updateCacheImmediately();

  QTimer updateTimer;
  QStringList pendingPaths;
};
