#include "JOVFilerDirModel.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

#include "DivarLog.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerGUICommon.h"
#include "JOVTransferDialogManager.h"

namespace {
constexpr const char16_t* kSource = u"JOVFilerDirModel";

// A path's "/" form ending with "/", for the below-or-at test.
QString slashEnded(const QString& path) {
  QString form = QString(path).replace(u'\\', u'/');
  if (!form.endsWith(u'/')) form += u'/';
  return form;
}
}  // namespace

JOVFilerDirModel::JOVFilerDirModel(QObject* parent) : QAbstractItemModel(parent) {}

JOVFilerDirModel::~JOVFilerDirModel() { interruptAll(); }

QMimeData* JOVFilerDirModel::dragMimeData(const QModelIndexList& indexes, const QStringList& paths) const {
  JOVTransferDialogManager::getInstance()->clearDragSourceList();
  if (paths.isEmpty() || !JOVExplorerEngine::getJOVExplorerEngine()->enableToOperate(paths)) return nullptr;
  std::unique_ptr<QMimeData> md(QAbstractItemModel::mimeData(indexes));
  if (!md) md = std::make_unique<QMimeData>();
  md->setData(JOVFilerGUICommon::MIMEMODE_KEY, "DnDOnMime");
  QList<QUrl> urls;
  for (const QString& path : paths) urls << JOVFilerFileListModel::localFileUrl(path);
  JOVFilerGUICommon::setUrlsToMimeData(urls, md.get());
  return md.release();
}

void JOVFilerDirModel::interruptAll() {
  // Silently: the notices would change a model that is going.
  const QList<SearchRequest> pending = std::move(requests);
  requests.clear();
  for (const SearchRequest& request : pending) {
    disconnect(request.searcher.get(), nullptr, this, nullptr);
    request.searcher->interrupt();
  }
}

void JOVFilerDirModel::log(const char16_t* function, const char16_t* format, const QString& text) const {
  DIVAR_LOG(DivarLog::kInfo, kSource, function, format, text.toStdU16String());
}

bool JOVFilerDirModel::hasChildren(const QModelIndex&) const { return true; }

void JOVFilerDirModel::on_search_finished() { log(u"JOVFilerDirModel::on_search_finished", u""); }

void JOVFilerDirModel::on_search_interrupted() {
  log(u"JOVFilerDirModel::on_search_interrupted", u"");
  const QObject* from = sender();
  if (from) disconnect(from, nullptr, this, nullptr);
  removeSenderFromList(from);
  log(u"JOVFilerDirModel::on_search_interrupted", u"done");
}

void JOVFilerDirModel::removeSenderFromList(const QObject* from) {
  for (auto it = requests.begin(); it != requests.end(); ++it) {
    if (it->searcher.get() == from) {
      log(u"JOVFilerDirModel::removeSenderFromList", u"path=%s", it->paths.value(0));
      // The searcher lives on until the signals it queued before its end have been delivered, so that
      // their sender is still the searcher (and not a new object at its address).
      QMetaObject::invokeMethod(this, [keep = std::move(it->searcher)] {}, Qt::QueuedConnection);
      requests.erase(it);
      return;
    }
  }
}

void JOVFilerDirModel::interruptSearch(const QModelIndex& index, const QString& path) {
  log(u"JOVFilerDirModel::interruptSearch", u"path=%s", path);
  for (const SearchRequest& request : requests) {
    if (request.index.internalPointer() == index.internalPointer()) {
      std::shared_ptr<Searcher> searcher = request.searcher;  // the request goes during the call
      searcher->interrupt();
      return;
    }
  }
}

void JOVFilerDirModel::interruptSearch_allUnder(const QModelIndex& index, const QString& path) {
  if (!index.isValid() || path.isEmpty()) return;
  const QString prefix = slashEnded(path);
  std::vector<std::pair<qsizetype, SearchRequest>> collected;
  for (const SearchRequest& request : requests) {
    const auto below = std::find_if(request.paths.begin(), request.paths.end(),
                                    [&](const QString& p) { return slashEnded(p).startsWith(prefix); });
    if (below == request.paths.end()) continue;
    // Another branch may show the same path: only requests whose index lies at or below `index`.
    for (QModelIndex up = request.index; up.isValid(); up = parent(up)) {
      if (up.internalPointer() == index.internalPointer()) {
        log(u"JOVFilerDirModel::interruptSearch_allUnder", u"path=%s", request.paths.value(0));
        qsizetype longest = 0;
        for (const QString& p : request.paths) longest = std::max(longest, p.size());
        collected.emplace_back(longest, request);
        break;
      }
    }
  }
  std::stable_sort(collected.begin(), collected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto it = collected.rbegin(); it != collected.rend(); ++it) it->second.searcher->interrupt();
}

QModelIndex JOVFilerDirModel::FindIndexBySearcher(const Searcher* searcher) const {
  for (const SearchRequest& request : requests) {
    if (request.searcher.get() == searcher) {
      log(u"JOVFilerDirModel::FindIndexBySearcher", u"find index. path=%s", request.paths.value(0));
      return request.index;
    }
  }
  return {};
}

std::shared_ptr<Searcher> JOVFilerDirModel::getSearcher(const QModelIndex& index) const {
  for (const SearchRequest& request : requests) {
    if (request.index.internalPointer() == index.internalPointer()) return request.searcher;
  }
  return nullptr;
}

bool JOVFilerDirModel::hasSearchRequest(const QModelIndex& index) const { return getSearcher(index) != nullptr; }

QModelIndex JOVFilerDirModel::findNearestIndex(const QString& path) {
  const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return {};
  QModelIndex nearest = indexByPath(parts.first() + u'/');
  QString prefix = parts.first();
  for (qsizetype at = 1; at < parts.size(); ++at) {
    prefix += u'/' + parts[at];
    const QModelIndex found = indexByPath(prefix);
    if (!found.isValid()) break;
    nearest = found;
  }
  return nearest;
}
