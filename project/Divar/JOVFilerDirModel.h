// The common base of the explorer's tree models. A tree lists a folder's children by starting a
// searcher when the folder is expanded; the base keeps these pending requests (searcher, the folder's
// index, its paths), finds the request a searcher's signal belongs to, and stops the searchers of a
// folder and of every expanded folder below it, deepest first, when the folder is collapsed or
// removed. A request stays while its searcher lives and goes when the searcher reports its
// interruption. User-interface thread only.
#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QModelIndex>
#include <QStringList>

#include <memory>

#include "Searcher.h"

class JOVFilerDirModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  struct SearchRequest {
    std::shared_ptr<Searcher> searcher;
    QModelIndex index;
    QStringList paths;
  };

  explicit JOVFilerDirModel(QObject* parent = nullptr);
  ~JOVFilerDirModel() override;

  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  // The index of a "/"-separated path; invalid when the path is not in the tree.
  virtual QModelIndex indexByPath(const QString& path) = 0;

  QModelIndex FindIndexBySearcher(const Searcher* searcher) const;
  std::shared_ptr<Searcher> getSearcher(const QModelIndex& index) const;
  bool hasSearchRequest(const QModelIndex& index) const;
  // The deepest folder on a non-empty path that the tree holds.
  QModelIndex findNearestIndex(const QString& path);
  const QList<SearchRequest>& searchRequests() const { return requests; }

 public slots:
  void on_search_finished();
  void on_search_interrupted();
  void interruptSearch(const QModelIndex& index, const QString& path);
  void interruptSearch_allUnder(const QModelIndex& index, const QString& path);

 protected:
  void addSearchRequest(SearchRequest request) { requests.append(std::move(request)); }
  // Stops every searcher without handling its notices (the model is going; a derived model calls it
  // first, as the searchers call it from their threads).
  void interruptAll();
  void log(const char16_t* function, const char16_t* format, const QString& text = {}) const;
  // The drag data of the dragged rows' paths, or nullptr when none may be dragged (no path, or the engine
  // refuses to operate on them). The transfer manager's previous drag sources are cleared either way.
  QMimeData* dragMimeData(const QModelIndexList& indexes, const QStringList& paths) const;

 private:
  void removeSenderFromList(const QObject* sender);

  QList<SearchRequest> requests;
};
