#include "MainWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include "DivarLog.h"
#include "JOVWidgetUtil.h"
#include "SingleApplication.h"

namespace {

constexpr const char16_t* kSource = u"MainWindow";

QList<MainWindow*>& openWindows() {
  static QList<MainWindow*> list;
  return list;
}

QWidget* placeholder(const QString& text) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignCenter);
  label->setEnabled(false);
  return label;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr("Velarion Divar"));
  initDivarWidgetResources();
  setWindowIcon(QIcon(QStringLiteral(":/Resources/app_icon.png")));
  auto* tabs = new QTabWidget(this);
  tabs->addTab(placeholder(tr("Cartridge drives and local folders")), tr("Explorer"));
  tabs->addTab(placeholder(tr("Registered job groups")), tr("Job List"));
  setCentralWidget(tabs);
  statusBar()->showMessage(tr("Ready"));
  resize(960, 600);
  openWindows().append(this);
  if (QLocalServer* server = SingleApplication::server()) {
    connect(server, &QLocalServer::newConnection, this, &MainWindow::on_connect);
    // A second start that connected while the program was still coming up.
    if (server->hasPendingConnections()) QTimer::singleShot(0, this, &MainWindow::on_connect);
  }
}

MainWindow::~MainWindow() { openWindows().removeAll(this); }

QList<MainWindow*> MainWindow::windows() { return openWindows(); }

void MainWindow::createNewWindow() {
  const int count = static_cast<int>(openWindows().size());
  DIVAR_LOG(DivarLog::kInfo, kSource, u"MainWindow::createNewWindow", u"createNewWindow windows=%d", count);
  if (count < kMaxWindows) {
    auto* window = new MainWindow;
    window->show();
    return;
  }
  for (MainWindow* window : openWindows()) {
    if (window->isMinimized()) window->showNormal();
  }
}

void MainWindow::on_connect() {
  QLocalServer* server = SingleApplication::server();
  if (!server) return;
  QLocalSocket* socket = server->nextPendingConnection();
  if (!socket) return;
  SocketObject::create(socket, this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  openWindows().removeAll(this);
  if (!openWindows().isEmpty()) emit changeMainWindow(openWindows().first());
}
