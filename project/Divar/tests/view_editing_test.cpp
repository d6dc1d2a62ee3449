// The file list's user interaction on the offscreen platform: activation of files, FTP entries and
// folder links, in-place renames and new folders with their error texts, Ctrl+A during a listing,
// drags over file and folder rows with the drop highlight, files of two cartridges, the press that
// allows a drag only on a row's icon and text, the drag that starts beyond the drag distance with its
// picture of the file count, and the rows of deleted files removed while the delete command runs.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "JOVProgressMessageDialog.h"
#include "JOVTransferDialogManager.h"
#include "divar_test_log.h"
#include "view_fixture.h"

namespace divar_testing {
namespace {

// The view with its drag handlers reachable, fed the events a drag sends to the viewport.
class DropView : public JOVFilerFileListView {
 public:
  using JOVFilerFileListView::dragMoveEvent;
  using JOVFilerFileListView::dropEvent;
};

// The view with its mouse handlers reachable.
class PressView : public JOVFilerFileListView {
 public:
  using JOVFilerFileListView::mouseMoveEvent;
  using JOVFilerFileListView::mousePressEvent;
  using JOVFilerFileListView::mouseReleaseEvent;
};

class ViewEditingTest : public FileListViewTest {
 protected:
  static QModelIndex Row(JOVFilerFileListView& view, const QString& name) {
    for (int row = 0; row < view.proxy()->rowCount(); ++row) {
      if (view.proxy()->index(row, 0).data() == name) return view.proxy()->index(row, 0);
    }
    return {};
  }
  // Opens the name editor of the row as a double click would.
  static QLineEdit* EditName(JOVFilerFileListView& view, const QModelIndex& index) {
    view.setCurrentIndex(index);
    view.edit(index);
    return qobject_cast<QLineEdit*>(view.indexWidget(index));
  }
  static QMimeData* LocalDrag(const QStringList& paths) {
    auto* data = new QMimeData;
    QStringList parts;
    for (const QString& path : paths) parts << JOVFilerFileListModel::localFileUrl(path).toEncoded();
    data->setData(JOVFilerGUICommon::NAME_KEY, JOVFilerGUICommon::NAME_VALUE);
    data->setData(JOVFilerGUICommon::FILELIST_KEY, parts.join(u' ').toLocal8Bit());
    data->setData(JOVFilerGUICommon::MIMEMODE_KEY, "DnDOnMime");
    return data;
  }
  // Sends a drag move over the row (the empty space below the rows when none) and tells whether it
  // was accepted.
  static bool DragOver(DropView& view, const QMimeData* data, const QModelIndex& row) {
    const QPoint at = row.isValid() ? view.visualRect(row).center() : QPoint(5, view.viewport()->height() - 3);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    view.dragMoveEvent(&move);
    return move.isAccepted();
  }
};

TEST_F(ViewEditingTest, ActivationOpensFilesFoldersAndLinkTargets) {
  MakeFolder("data/inner/deep");
  MakeFile("data/x.txt", 1);
  MakeLink(Host("data/inner").string(), "data/link");
  JOVFilerFileListView view;
  QSignalSpy executed(&view, &JOVFilerFileListView::on_execute_file);
  Show(view, "L:/data");
  view.on_active_item_changed(Row(view, "x.txt"));
  EXPECT_EQ(executed.count(), 1);
  view.on_active_item_changed(Row(view, "link"));
  EXPECT_TRUE(WaitFor([&] { return !view.isListingActive(); }));
  EXPECT_TRUE(view.getRootPath().endsWith("inner")) << view.getRootPath().toStdString();
  EXPECT_NE(view.getRootPath(), "L:/data/link") << "the link's target is opened";
  EXPECT_EQ(Names(view), QStringList({"deep"}));

  // An FTP file does nothing on activation.
  JOVFilerFileListView ftp;
  Show(ftp, "ftp://host.example/pub");
  FtpFileInfo file("host.example", "/pub");
  file.name = "remote.txt";
  static_cast<FileListFTPTableModel*>(ftp.currentModel())->on_append_filesFTP(FtpFileInfoList{file});
  ASSERT_TRUE(Row(ftp, "remote.txt").isValid());
  ftp.on_active_item_changed(Row(ftp, "remote.txt"));
  EXPECT_EQ(executed.count(), 1);
}

TEST_F(ViewEditingTest, RenamesAndNewFoldersInPlaceWithTheirErrors) {
  MakeFolder("data");
  MakeFile("data/x.txt", 1);
  JOVFilerFileListView view;
  view.resize(600, 300);
  view.show();
  Show(view, "L:/data");
  QLineEdit* editor = EditName(view, Row(view, "x.txt"));
  ASSERT_NE(editor, nullptr);
  editor->setText("y.txt");
  QTest::keyClick(editor, Qt::Key_Return);
  // The editor commits on the next turn of the event loop.
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(Host("data/y.txt")); }));

  qputenv("JOV_FILER_UNATTENDED", "1");
  const QString refused = JOVFilerFileListView::fileOperationErrorText(4, false);
  EXPECT_EQ(refused, "Unable to perform \"Rename\" because some file name use illegal characters.");
  const size_t before = LogCount("unattended message: " + refused.toStdString());
  ASSERT_TRUE(WaitFor([&] { return Row(view, "y.txt").isValid(); }));
  editor = EditName(view, Row(view, "y.txt"));
  ASSERT_NE(editor, nullptr);
  editor->setText("../up.txt");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(WaitFor([&] { return LogCount("unattended message: " + refused.toStdString()) == before + 1; }));
  EXPECT_TRUE(std::filesystem::exists(Host("data/y.txt")));

  view.createNewFolder();
  EXPECT_TRUE(std::filesystem::is_directory(Host("data/New Folder")));
  editor = qobject_cast<QLineEdit*>(view.indexWidget(view.currentIndex()));
  ASSERT_NE(editor, nullptr);
  editor->setText("Made");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::is_directory(Host("data/Made")); }));
  qunsetenv("JOV_FILER_UNATTENDED");

  struct Case {
    int status;
    bool newFolder;
    const char* text;
  };
  const Case cases[] = {
      {3, true, "Unable to perform \"New Folder\" because some length of file names are over the limitation."},
      {5, false, "Unable to perform \"Rename\" because some file names violate the naming rules."},
      {2, true, "Unable to perform \"New Folder\" because an internal error occurred."},
  };
  for (const Case& c : cases) EXPECT_EQ(JOVFilerFileListView::fileOperationErrorText(c.status, c.newFolder), c.text);
}

TEST_F(ViewEditingTest, ASwitchRefusedWhileANameIsEditedCanBeAskedAgain) {
  MakeFolder("data");
  MakeFolder("other");
  MakeFile("data/x.txt", 1);
  JOVFilerFileListView view;
  view.show();
  Show(view, "L:/data");
  const QModelIndex x = Row(view, "x.txt");
  QLineEdit* editor = EditName(view, x);
  ASSERT_NE(editor, nullptr);
  view.setRootPath("L:/other");
  EXPECT_EQ(view.getRootPath(), "L:/data");
  QTest::keyClick(editor, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return view.indexWidget(x) == nullptr; }));
  Show(view, "L:/other");
  EXPECT_EQ(view.getRootPath(), "L:/other");
  EXPECT_EQ(view.currentModel()->getRootPath(), "L:/other");
}

TEST_F(ViewEditingTest, CtrlASelectsNothingWhileAListingRuns) {
  // The listing of the folder is held until the test lets it go.
  static std::atomic<bool> held{false};
  class HeldSearcher : public PlayedSearcher {
   public:
    using PlayedSearcher::PlayedSearcher;

   protected:
    void listFolder(const QString& path, std::vector<JOVEntry>& entries) override {
      while (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      PlayedSearcher::listFolder(path, entries);
    }
  };
  Searcher::setFactory([](const QStringList& paths, const QString& pattern, int mode) {
    return std::make_shared<HeldSearcher>(paths, pattern, mode);
  });
  JOVFilerFileListView view;
  view.show();
  held = true;
  view.setRootPath("E:/docs");
  ASSERT_TRUE(view.isListingActive());
  // Rows that came in before the end of the listing.
  static_cast<FileListJOVTableModel*>(view.currentModel())
      ->on_append_filesJOV(QList<JOVEntry>{{Entry(u"early.txt"), Attribute(1)}});
  ASSERT_EQ(view.proxy()->rowCount(), 1);
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(view.selectionModel()->selectedRows().isEmpty());
  held = false;
  ASSERT_TRUE(WaitFor([&] { return !view.isListingActive(); }));
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(view.selectionModel()->selectedRows().size(), view.proxy()->rowCount());
  EXPECT_GT(view.proxy()->rowCount(), 1);
}

TEST_F(ViewEditingTest, DragsAreRefusedOverFilesAndHighlightFolders) {
  MakeFolder("data/inner");
  MakeFile("data/x.txt", 1);
  MakeFile("other/a.txt", 1);
  DropView view;
  view.resize(600, 300);
  view.show();
  Show(view, "L:/data");
  std::unique_ptr<QMimeData> local(LocalDrag({"L:/other/a.txt"}));
  EXPECT_FALSE(DragOver(view, local.get(), Row(view, "x.txt"))) << "a file row";
  EXPECT_TRUE(view.getDropHighlight().isEmpty());
  EXPECT_TRUE(DragOver(view, local.get(), Row(view, "inner")));
  EXPECT_EQ(view.getDropHighlight(), view.visualRect(Row(view, "inner")));
  EXPECT_TRUE(DragOver(view, local.get(), {})) << "empty space: the shown folder";
  EXPECT_TRUE(view.getDropHighlight().isEmpty());

  // Files of two cartridges are accepted anywhere; the drop decides.
  auto second = std::make_shared<FakeDrive>();
  second->root = u"F:/";
  JOVFilerShell::setDriveList({drive_, second});
  std::unique_ptr<QMimeData> two(LocalDrag({"E:/a.txt", "F:/b.txt", "E:/docs"}));
  EXPECT_EQ(JOVFilerFileListView::countSourceCartridgeDrives(two.get()), 2);
  EXPECT_EQ(JOVFilerFileListView::countSourceCartridgeDrives(local.get()), 0);
  EXPECT_TRUE(DragOver(view, two.get(), Row(view, "x.txt")));

  // A drop of a local file onto a local folder moves it.
  const QPoint at = view.visualRect(Row(view, "inner")).center();
  QDropEvent drop(at, Qt::MoveAction, local.get(), Qt::LeftButton, Qt::NoModifier);
  view.dropEvent(&drop);
  EXPECT_TRUE(std::filesystem::exists(Host("data/inner/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(Host("other/a.txt")));
}

// A press on a row's icon and name may start a drag once the mouse has moved beyond the drag
// distance; a press beside the name only selects, and no move starts a drag then.
TEST_F(ViewEditingTest, ADragStartsOnlyFromTheNameAndBeyondTheDragDistance) {
  MakeFolder("data");
  MakeFile("data/a.txt", 1);
  MakeFile("data/b.txt", 1);
  PressView view;
  view.resize(600, 300);
  view.show();
  Show(view, "L:/data");
  view.setColumnWidth(0, 300);
  auto send = [&](QEvent::Type type, QPoint at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &event);
  };
  // The drags the view started (the platform here ends each at once).
  const size_t before = LogCount("fileListModel_->mimeData(indexes) end.");
  auto drags = [&] { return LogCount("fileListModel_->mimeData(indexes) end.") - before; };
  const int distance = QApplication::startDragDistance();

  // On the name: moves within the drag distance start nothing, one beyond it starts the drag.
  const QRect a = view.visualRect(Row(view, "a.txt"));
  const QPoint onName(a.left() + 30, a.center().y());
  send(QEvent::MouseButtonPress, onName);
  EXPECT_TRUE(view.isPressedOnItemText());
  EXPECT_TRUE(view.proxy()->flags(Row(view, "a.txt")) & Qt::ItemIsDragEnabled);
  send(QEvent::MouseMove, onName + QPoint(1, 0));
  send(QEvent::MouseMove, onName + QPoint(distance / 2, 0));
  EXPECT_EQ(drags(), 0u);
  send(QEvent::MouseMove, onName + QPoint(distance + 2, 0));
  EXPECT_EQ(drags(), 1u);
  send(QEvent::MouseButtonRelease, onName + QPoint(distance + 2, 0));

  // Beside the name of the other row: it is selected, and no move starts a drag.
  const QRect b = view.visualRect(Row(view, "b.txt"));
  const QPoint beside(b.right() - 5, b.center().y());
  send(QEvent::MouseButtonPress, beside);
  EXPECT_FALSE(view.isPressedOnItemText());
  EXPECT_EQ(view.selectionModel()->selectedIndexes(), QModelIndexList{Row(view, "b.txt")});
  EXPECT_FALSE(view.proxy()->flags(Row(view, "b.txt")) & Qt::ItemIsDragEnabled);
  send(QEvent::MouseMove, beside - QPoint(distance + 2, 0));
  send(QEvent::MouseMove, beside - QPoint(2 * distance + 4, 0));
  EXPECT_EQ(drags(), 1u);
  send(QEvent::MouseButtonRelease, beside);
}

// The drag's picture: the count in bold at 15 points, 40 and 6 pixels wider and higher than its text,
// framed in the palette's window text colour on a gradient from its light to its mid-light colour.
TEST_F(ViewEditingTest, TheDragPictureShowsTheFileCount) {
  JOVFilerFileListView view;
  QPalette palette = view.palette();
  palette.setColor(QPalette::WindowText, Qt::green);
  palette.setColor(QPalette::Light, Qt::red);
  palette.setColor(QPalette::Midlight, Qt::blue);
  palette.setColor(QPalette::ButtonText, Qt::black);
  view.setPalette(palette);
  QFont label;
  label.setPointSize(15);
  label.setWeight(QFont::Bold);
  for (const QString& count : {QStringLiteral("1"), QStringLiteral("12345")}) {
    const QImage picture = view.dragPixmap(count).toImage();
    const QRect bounds = QFontMetrics(label).boundingRect(count);
    ASSERT_EQ(picture.size(), QSize(bounds.width() + 40, bounds.height() + 6)) << count.toStdString();
    const int h = picture.height(), w = picture.width();
    EXPECT_EQ(picture.pixelColor(0, h / 2), QColor(Qt::green)) << "the frame";
    EXPECT_EQ(picture.pixelColor(w / 2, 0), QColor(Qt::green));
    // Red at the top fading to blue at the bottom, inside the frame and beside the text.
    const QColor top = picture.pixelColor(4, 2), bottom = picture.pixelColor(4, h - 3);
    EXPECT_GT(top.red(), top.blue());
    EXPECT_GT(bottom.blue(), bottom.red());
    // The count itself in the middle.
    int dark = 0;
    for (int x = 20; x < w - 20; ++x) dark += picture.pixelColor(x, h / 2).lightness() < 60;
    EXPECT_GT(dark, 0) << count.toStdString();
  }
}

TEST_F(ViewEditingTest, RowsOfDeletedFilesGoWhileTheDeleteRuns) {
  MakeFolder("data");
  MakeFile("data/x.txt", 1);
  MakeFile("data/y.txt", 1);
  JOVFilerFileListView view;
  Show(view, "L:/data");
  JOVProgressMessageDialog deleter(QList<DeleteItem>{}, true);
  view.connectDeleteList(&deleter);
  auto lock = std::make_shared<JOVUtil::Lock>();
  emit deleter.deleteListSignal({"L:/data/x.txt"}, lock);
  EXPECT_FALSE(lock->isLocked());
  EXPECT_EQ(Names(view), QStringList({"y.txt"}));
  view.disconnectDeleteList(&deleter);
  auto after = std::make_shared<JOVUtil::Lock>();
  emit deleter.deleteListSignal({"L:/data/y.txt"}, after);
  EXPECT_EQ(Names(view), QStringList({"y.txt"}));
}

// The deletion dialog over 70 files of the shown folder: three batches (32, 32, 6), every row gone.
TEST_F(ViewEditingTest, SeventyFilesDeletedThroughTheDialogLeaveNoRow) {
  MakeFolder("many");
  QList<DeleteItem> items;
  for (int i = 0; i < 70; ++i) {
    MakeFile("many/f" + std::to_string(i), 1);
    items.append({QStringLiteral("L:/many/f%1").arg(i), false, {}});
  }
  MakeFile("many/kept", 1);
  JOVFilerFileListView view;
  Show(view, "L:/many");
  ASSERT_EQ(Names(view).size(), 71);
  JOVProgressMessageDialog dialog(items, true);
  std::vector<int> batches;
  QObject::connect(&dialog, &JOVProgressMessageDialog::deleteListSignal,
                   [&](QSet<QString> paths, std::shared_ptr<JOVUtil::Lock>) { batches.push_back(int(paths.size())); });
  view.connectDeleteList(&dialog);
  dialog.exec();
  view.disconnectDeleteList(&dialog);
  EXPECT_EQ(batches, (std::vector<int>{32, 32, 6}));
  EXPECT_EQ(Names(view), QStringList({"kept"}));
}

}  // namespace
}  // namespace divar_testing

