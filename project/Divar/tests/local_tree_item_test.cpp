// The local tree's items: paths of drives, folders, placeholders and FTP hosts, rows, and the child
// list's edge cases.
#include <gtest/gtest.h>

#include "LocalTreeItem.h"

namespace {

TEST(LocalTreeItem, PathsOfDrivesFoldersPlaceholdersAndHosts) {
  auto root = std::make_shared<LocalTreeItem>("", std::nullopt, -1);
  auto drive = std::make_shared<LocalTreeItemDrive>("D:/", root, 0);
  root->appendChild(drive);
  EXPECT_EQ(drive->getName(), "D:");
  EXPECT_EQ(drive->pathComponent(), "D:");
  EXPECT_EQ(drive->absolutePath(), "D:/");
  auto folder = std::make_shared<LocalTreeItemFolder>("x", std::optional<LocalTreeItemPtr>(drive), 0);
  drive->appendChild(folder);
  EXPECT_EQ(folder->absolutePath(), "D:/x") << "one slash";
  folder->addDummyChild();
  ASSERT_EQ(folder->childCount(), 1);
  EXPECT_EQ(folder->child(0)->getName(), "");
  EXPECT_EQ(folder->child(0)->absolutePath(), "D:/x") << "a placeholder answers its parent's path";
  EXPECT_EQ(folder->child(0)->parent(), folder);

  auto desktop = std::make_shared<LocalTreeItemAnyPathFolder>("Desktop", "C:/home/u/Desktop", root, 2);
  auto inDesktop = std::make_shared<LocalTreeItemFolder>("a", std::optional<LocalTreeItemPtr>(desktop), 0);
  EXPECT_EQ(inDesktop->absolutePath(), "C:/home/u/Desktop/a");

  auto host = std::make_shared<LocalTreeItemFTPRoot>("site", root, "myhost", 3);
  EXPECT_EQ(host->displayName(), "03");
  EXPECT_EQ(host->absolutePath(), "ftp://myhost/");
  auto pub = std::make_shared<LocalTreeItemFTPFolder>("pub", std::optional<LocalTreeItemPtr>(host), 0);
  EXPECT_EQ(pub->absolutePath(), "ftp://myhost/pub");
  EXPECT_EQ(LocalTreeItemFTPRoot("n", std::nullopt, "h", -1).displayName(), "-1");
}

TEST(LocalTreeItem, RowsAndChildren) {
  auto root = std::make_shared<LocalTreeItemFolder>("r", std::nullopt, 5);
  EXPECT_EQ(root->row(), 0) << "no parent";
  EXPECT_EQ(root->getSharedThis(), nullptr);
  std::vector<std::shared_ptr<LocalTreeItemFolder>> kids;
  for (const char* name : {"a", "b", "c"}) {
    kids.push_back(std::make_shared<LocalTreeItemFolder>(name, std::optional<LocalTreeItemPtr>(root), -1));
    root->appendChild(kids.back());
  }
  EXPECT_EQ(kids[2]->row(), 2) << "found in the parent without a cached row";
  EXPECT_EQ(kids[1]->getSharedThis(), kids[1]);
  EXPECT_EQ(root->child(3), nullptr);
  LocalTreeItemFolder stranger("z", std::nullopt, -1);
  EXPECT_EQ(root->removeChild(&stranger), -1);
  EXPECT_EQ(root->childCount(), 3);
  EXPECT_EQ(root->removeChild(kids[0].get()), 0);
  root->updateChildRows();
  EXPECT_EQ(kids[2]->cachedRow(), 1);
  EXPECT_EQ(kids[2]->row(), 1);
  std::weak_ptr<LocalTreeItemFolder> gone = kids[1];
  kids.clear();
  root->clearChildren();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(root->childCount(), 0);
}

}  // namespace
