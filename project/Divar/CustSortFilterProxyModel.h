// The sort and filter proxies between the Divar's models and views. None of them shows the
// housekeeping entries of other systems; the local views do not show the cartridge drives, whose roots
// the base follows from the engine's drive events. The trees sort by the models' sort key, the file
// list by its columns, in natural order when the master setting asks for it.
#pragma once

#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

#include "JOVDriveObjectProxy.h"
#include "JOVFilerShell.h"  // isSamePath

// The names never shown: files beginning with the prefix, the listed file names and folder names.
struct HiddenFileNames {
  QString prefix;
  QStringList fileNames;
  QStringList folderNames;

  static const HiddenFileNames& get();
};

class CustSortFilterProxyModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  // With `watch` set the drive roots are read at once and follow the engine's drive events.
  explicit CustSortFilterProxyModel(bool watch, QObject* parent = nullptr);

  // The path of a source index, and whether the row has one.
  virtual bool getPath(const QModelIndex& sourceIndex, QString& path) const = 0;

  void refreshDriveRoots();
  // False for hidden folder names and for cartridge drive roots and everything below them.
  bool isShowPath(const QString& path) const;
  const QSet<QString>& getDriveRoots() const { return driveRoots; }

 protected slots:
  virtual void on_mediaInject(const JOVExplorerLib::STRING& drive);
  virtual void on_mediaEject(const JOVExplorerLib::STRING& drive);
  virtual void on_volumenameChange(const JOVExplorerLib::STRING& before, const JOVExplorerLib::STRING& after);

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  // Upper-cased texts in natural or plain order.
  bool textLess(const QString& left, const QString& right) const;
  // The same for texts already in capitals.
  bool upperTextLess(const QString& left, const QString& right) const;

  const HiddenFileNames& hidden;
  QSet<QString> driveRoots;
  bool naturalSort;
};

class LocalSortFilterProxyModel : public CustSortFilterProxyModel {
  Q_OBJECT

 public:
  LocalSortFilterProxyModel();
  bool getPath(const QModelIndex& sourceIndex, QString& path) const override;
};

class JovVolumeSortFilterProxyModel : public CustSortFilterProxyModel {
  Q_OBJECT

 public:
  JovVolumeSortFilterProxyModel();
  bool getPath(const QModelIndex& sourceIndex, QString& path) const override;
};

class FileListSortFilterProxyModel : public CustSortFilterProxyModel {
  Q_OBJECT

 public:
  FileListSortFilterProxyModel();
  bool getPath(const QModelIndex&, QString&) const override { return false; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// A proxy of the file lists that keeps every row: no hidden names, no drive roots left out.
class FileListModelProxy : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit FileListModelProxy(QObject* parent = nullptr);

 protected:
  bool filterAcceptsRow(int, const QModelIndex&) const override { return true; }
};
