#include "panel/panel_qt.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <clocale>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/config.h"
#include "panel/panel_core.h"

namespace pemble {

namespace {

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont segoe(int points, bool bold = false) {
  QFont font(QStringLiteral("Segoe UI"), points);
  font.setBold(bold);
  return font;
}

// The two button looks: primary (the toggle) and panel (the others).
QPushButton* make_button(const QString& text, bool primary, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFont(primary ? segoe(11, true) : segoe(10));
  button->setStyleSheet(primary ? QStringLiteral("QPushButton { padding: 10px; }")
                                : QStringLiteral("QPushButton { padding: 9px; }"));
  button->setAutoDefault(false);
  return button;
}

// A widget with fixed gaps above and below it, so that hiding it also removes the gaps.
QWidget* with_gaps(QWidget* content, int above, int below, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, above, 0, below);
  layout->setSpacing(0);
  content->setParent(row);
  layout->addWidget(content);
  return row;
}

// Application objects need argc/argv that outlive them.
int g_argc = 1;
char g_program_name[] = "pemble";
char* g_argv[] = {g_program_name, nullptr};

// The root window: its title bar's close button only hides it.
class PanelWindow : public QWidget {
 public:
  using QWidget::QWidget;
  // Told whenever the content's layout was redone (a row shown or hidden, the window shown).
  std::function<void()> on_layout;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    hide();
  }
  bool event(QEvent* event) override {
    const bool handled = QWidget::event(event);
    if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) && on_layout) {
      on_layout();
    }
    return handled;
  }
};

}  // namespace

bool open_external_url(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

struct WindowsPanel::Impl {
  std::shared_ptr<PanelActions> bridge;
  std::string language;
  std::unique_ptr<QApplication> own_application;
  QImage logo;

  // Lives on the GUI thread for the whole life of the panel: the target of scheduled work and the
  // parent of the refresh timer and the tray icon.
  std::unique_ptr<QObject> dispatcher;
  QTimer* refresh_timer = nullptr;
  QSystemTrayIcon* tray = nullptr;
  std::unique_ptr<QMenu> tray_menu;

  QPointer<PanelWindow> window;
  QLabel* count = nullptr;
  QLabel* status = nullptr;
  QLabel* last_failure = nullptr;
  QLabel* drafts_waiting = nullptr;
  QWidget* alert_row = nullptr;
  QPushButton* toggle = nullptr;
  QPushButton* pause = nullptr;
  QWidget* pause_row = nullptr;
  QAction* pause_action = nullptr;
  QWidget* banner_row = nullptr;
  QVBoxLayout* content = nullptr;
  std::vector<QPushButton*> update_buttons;
  bool banner_built = false;
  bool quitting = false;

  // Runs a toolkit callback; a failure replaces the status line until the next pass.
  void guarded(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& error) {
      show_error(error.what());
    } catch (...) {
      show_error("unknown error");
    }
  }

  void show_error(const std::string& message) {
    if (status != nullptr && window) status->setText(q(panel_error_text(language, message)));
  }

  void build_window(WindowsPanel& panel);
  void fit_height();
  // Shows or hides a part of the window, fitting the window's height when that changes.
  void show_when(QWidget* part, bool shown);
  void build_banner(const Json& update);
  void start_tray(WindowsPanel& panel);
};

WindowsPanel::WindowsPanel(std::shared_ptr<PanelActions> bridge, const std::string& locale,
                           std::filesystem::path logo_path)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.bridge = std::move(bridge);
  d.language = panel_language(locale);
  if (QApplication::instance() == nullptr) {
    d.own_application = std::make_unique<QApplication>(g_argc, g_argv);
    // The toolkit takes the user's locale for the C library too; numbers in JSON, SQL and logs must
    // keep their "." whatever the user's language.
    std::setlocale(LC_NUMERIC, "C");
  }
  QApplication::setApplicationName(QStringLiteral("Pemble"));
  // Hiding the last window must not end the program: the tray (or a signal) quits it.
  QApplication::setQuitOnLastWindowClosed(false);

  if (logo_path.empty()) logo_path = config().LOGO_PATH;
  d.logo = QImage(QString::fromStdString(logo_path.string()));
  if (d.logo.isNull()) {
    throw std::runtime_error("cannot read the logo image " + logo_path.string());
  }
  d.logo = d.logo.convertToFormat(QImage::Format_ARGB32);
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(d.logo)));

  d.dispatcher = std::make_unique<QObject>();
  d.build_window(*this);
  refresh();
  d.refresh_timer = new QTimer(d.dispatcher.get());
  d.refresh_timer->setInterval(REFRESH_INTERVAL_MS);
  QObject::connect(d.refresh_timer, &QTimer::timeout, d.dispatcher.get(), [this] { refresh(); });
  d.refresh_timer->start();
  d.start_tray(*this);
}

WindowsPanel::~WindowsPanel() {
  Impl& d = *impl_;
  if (d.tray != nullptr) d.tray->hide();
  delete d.window.data();
  // The tray (a child of the dispatcher) goes before the menu it shows.
  d.dispatcher.reset();
  d.tray_menu.reset();
}

void WindowsPanel::Impl::build_window(WindowsPanel& panel) {
  const PanelWindowCopy& copy = PANEL_WINDOW_COPY;
  window = new PanelWindow();
  window->setObjectName(QStringLiteral("panel"));
  window->setWindowTitle(QStringLiteral("Pemble"));
  window->setWindowIcon(QIcon(QPixmap::fromImage(logo)));
  window->resize(420, 500);
  window->setMinimumSize(420, 500);
  window->on_layout = [this] { fit_height(); };

  auto* outer = new QVBoxLayout(window);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(window);
  outer->addWidget(frame);
  content = new QVBoxLayout(frame);
  content->setContentsMargins(24, 24, 24, 24);
  content->setSpacing(0);

  // 1: logo, name and subtitle, version.
  auto* header = new QHBoxLayout();
  header->setSpacing(0);
  auto* logo_label = new QLabel(frame);
  logo_label->setObjectName(QStringLiteral("logo"));
  logo_label->setPixmap(
      QPixmap::fromImage(logo.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  logo_label->setFixedSize(48, 48);
  header->addWidget(logo_label, 0, Qt::AlignVCenter);
  header->addSpacing(12);
  auto* names = new QVBoxLayout();
  names->setSpacing(0);
  auto* title = new QLabel(QStringLiteral("Pemble"), frame);
  title->setFont(segoe(16, true));
  auto* subtitle = new QLabel(q(copy.subtitle.in(language)), frame);
  subtitle->setFont(segoe(9));
  names->addWidget(title, 0, Qt::AlignLeft);
  names->addWidget(subtitle, 0, Qt::AlignLeft);
  header->addLayout(names);
  header->addStretch(1);
  auto* version = new QLabel(QStringLiteral("v") + QString::fromUtf8(APP_VERSION), frame);
  version->setObjectName(QStringLiteral("version"));
  version->setFont(segoe(9, true));
  header->addWidget(version, 0, Qt::AlignVCenter);
  content->addLayout(header);

  // 2, 3: the selected-target count.
  content->addSpacing(32);
  auto* count_label = new QLabel(q(copy.selected_targets.in(language)), frame);
  count_label->setFont(segoe(10));
  content->addWidget(count_label, 0, Qt::AlignLeft);
  count = new QLabel(QStringLiteral("0"), frame);
  count->setObjectName(QStringLiteral("count"));
  count->setFont(segoe(34, true));
  content->addWidget(count, 0, Qt::AlignLeft);

  // 4: the status line, 18 pixels below it.
  status = new QLabel(frame);
  status->setObjectName(QStringLiteral("status"));
  status->setFont(segoe(10));
  status->setWordWrap(true);
  // Fixed wrap widths: a wrapped label given less than its width in a layout loses its last lines.
  status->setFixedWidth(360);
  status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  content->addWidget(status, 0, Qt::AlignLeft);
  // 4a: the last failure of a target, directly under the status line while there is one: the
  // status itself moves on with the next contact.
  last_failure = new QLabel(frame);
  last_failure->setObjectName(QStringLiteral("lastFailure"));
  last_failure->setFont(segoe(9));
  last_failure->setWordWrap(true);
  last_failure->setFixedWidth(360);
  last_failure->setStyleSheet(QStringLiteral("color: #a33a00;"));
  last_failure->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  last_failure->hide();
  content->addWidget(last_failure, 0, Qt::AlignLeft);
  // 4b: how many replies wait for the user's review, while any does.
  drafts_waiting = new QLabel(frame);
  drafts_waiting->setObjectName(QStringLiteral("draftsWaiting"));
  drafts_waiting->setFont(segoe(10, true));
  drafts_waiting->setWordWrap(true);
  drafts_waiting->setFixedWidth(360);
  drafts_waiting->setStyleSheet(QStringLiteral("color: #1f6b4a;"));
  drafts_waiting->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  drafts_waiting->hide();
  content->addWidget(drafts_waiting, 0, Qt::AlignLeft);
  content->addSpacing(18);

  // 5: the AI-timeout alert, 10 pixels below it, directly above the toggle button; hidden unless
  // needed.
  auto* alert_box = new QFrame();
  alert_box->setObjectName(QStringLiteral("aiTimeoutAlertBox"));
  alert_box->setStyleSheet(
      QStringLiteral("#aiTimeoutAlertBox { background: #fff3cd; }"
                     "#aiTimeoutAlert { color: #7a4b00; background: transparent; }"));
  auto* alert_layout = new QVBoxLayout(alert_box);
  alert_layout->setContentsMargins(10, 8, 10, 8);
  auto* alert = new QLabel(q(ai_timeout_alert_copy(language)), alert_box);
  alert->setObjectName(QStringLiteral("aiTimeoutAlert"));
  alert->setFont(segoe(10));
  alert->setWordWrap(true);
  alert->setFixedWidth(340);
  alert->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  alert_layout->addWidget(alert, 0, Qt::AlignLeft);
  alert_row = with_gaps(alert_box, 0, 10, frame);
  alert_row->setObjectName(QStringLiteral("aiTimeoutAlertRow"));
  alert_row->hide();
  content->addWidget(alert_row);

  // 6, 7: start/stop and the management page, 4 pixels above and below each.
  content->addSpacing(4);
  toggle = make_button(q(copy.start.in(language)), true, frame);
  toggle->setObjectName(QStringLiteral("toggle"));
  QObject::connect(toggle, &QPushButton::clicked, dispatcher.get(),
                   [this, &panel] { guarded([&panel] { panel.toggle_monitor(); }); });
  content->addWidget(toggle);
  content->addSpacing(8);
  // 6a: pause or resume, while monitoring is on, 8 pixels above the management button.
  pause = make_button(q(copy.pause.in(language)), false, frame);
  pause->setObjectName(QStringLiteral("pause"));
  QObject::connect(pause, &QPushButton::clicked, dispatcher.get(),
                   [this, &panel] { guarded([&panel] { panel.toggle_pause(); }); });
  pause_row = with_gaps(pause, 0, 8, frame);
  pause_row->setObjectName(QStringLiteral("pauseRow"));
  pause_row->hide();
  content->addWidget(pause_row);
  auto* management = make_button(q(copy.open_management.in(language)), false, frame);
  management->setObjectName(QStringLiteral("management"));
  QObject::connect(management, &QPushButton::clicked, dispatcher.get(),
                   [this] { guarded([this] { bridge->open_management(); }); });
  content->addWidget(management);
  content->addSpacing(4);

  // 8: the update banner goes here once an update is offered (see build_banner).

  // 9: quit.
  content->addSpacing(4);
  auto* quit = make_button(q(copy.quit_app.in(language)), false, frame);
  quit->setObjectName(QStringLiteral("quit"));
  QObject::connect(quit, &QPushButton::clicked, dispatcher.get(),
                   [this, &panel] { guarded([&panel] { panel.quit(); }); });
  content->addWidget(quit);
  content->addSpacing(4);
  content->addStretch(1);
}

void WindowsPanel::Impl::build_banner(const Json& update) {
  const auto offered = panel_update_downloads(update);
  if (offered.empty() || banner_built) return;
  const UpdateBannerCopy copy = panel_update_copy(language, update);

  auto* banner = new QGroupBox(q(copy.heading));
  banner->setObjectName(QStringLiteral("updateBanner"));
  auto* layout = new QVBoxLayout(banner);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(0);
  auto* note = new QLabel(q(copy.note), banner);
  note->setObjectName(QStringLiteral("updateNote"));
  note->setWordWrap(true);
  note->setFixedWidth(330);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(note, 0, Qt::AlignLeft);
  layout->addSpacing(8);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(2);
  for (const auto& [platform, url] : offered) {
    auto* button = make_button(q(copy.platform_label(platform)), false, banner);
    button->setObjectName(QStringLiteral("update-") + QString::fromStdString(platform));
    const std::string name = platform;
    QObject::connect(button, &QPushButton::clicked, dispatcher.get(),
                     [this, name] { guarded([this, &name] { bridge->open_update(name); }); });
    buttons->addWidget(button, 1);
    update_buttons.push_back(button);
  }
  layout->addLayout(buttons);

  banner_row = with_gaps(banner, 18, 0, window);
  banner_row->setObjectName(QStringLiteral("updateBannerRow"));
  // Directly above the quit button: before its 4-pixel gap.
  const int quit_index = content->indexOf(window->findChild<QPushButton*>(QStringLiteral("quit")));
  content->insertWidget(quit_index - 1, banner_row);
  banner_built = true;
  fit_height();
}

// Wrapped labels do not raise a layout's minimum size, so the window is grown by hand when the
// alert or the banner needs more than the 500 pixels it starts with; it never shrinks below that.
// Measured only once the window is on screen, when the widgets have their final fonts and styles.
void WindowsPanel::Impl::fit_height() {
  if (!window || !window->isVisible() || window->layout() == nullptr) return;
  window->layout()->activate();
  const int needed = std::max(500, window->layout()->totalHeightForWidth(window->width()));
  window->setMinimumHeight(needed);
  if (window->height() < needed) window->resize(window->width(), needed);
}

void WindowsPanel::Impl::show_when(QWidget* part, bool shown) {
  if (shown == part->isVisibleTo(window)) return;
  part->setVisible(shown);
  fit_height();
}

void WindowsPanel::Impl::start_tray(WindowsPanel& panel) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  const PanelWindowCopy& copy = PANEL_WINDOW_COPY;
  tray = new QSystemTrayIcon(QIcon(QPixmap::fromImage(logo)), dispatcher.get());
  tray->setToolTip(QStringLiteral("Pemble"));
  tray_menu = std::make_unique<QMenu>();
  QAction* show_action = tray_menu->addAction(q(copy.tray_show.in(language)));
  tray_menu->setDefaultAction(show_action);
  pause_action = tray_menu->addAction(q(copy.pause.in(language)));
  pause_action->setEnabled(false);
  QObject::connect(
      pause_action, &QAction::triggered, dispatcher.get(),
      [this, &panel] { guarded([&panel] { panel.toggle_pause(); }); }, Qt::QueuedConnection);
  tray_menu->addSeparator();
  QAction* quit_action = tray_menu->addAction(q(copy.tray_quit.in(language)));
  // Queued: tray actions run at the GUI thread's next pass, never inside the tray's own handling.
  QObject::connect(
      show_action, &QAction::triggered, dispatcher.get(),
      [this, &panel] { guarded([&panel] { panel.show(); }); }, Qt::QueuedConnection);
  QObject::connect(
      quit_action, &QAction::triggered, dispatcher.get(),
      [this, &panel] { guarded([&panel] { panel.quit(); }); }, Qt::QueuedConnection);
  QObject::connect(
      tray, &QSystemTrayIcon::activated, dispatcher.get(),
      [this, &panel](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
          guarded([&panel] { panel.show(); });
        }
      },
      Qt::QueuedConnection);
  tray->setContextMenu(tray_menu.get());
  tray->show();
}

void WindowsPanel::run() {
  Impl& d = *impl_;
  if (d.quitting || !d.window) return;
  d.window->show();
  QApplication::exec();
  // The window goes with the loop; its deferred deletion must not wait for a loop that never comes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void WindowsPanel::refresh() {
  Impl& d = *impl_;
  if (d.quitting || !d.window) return;
  d.guarded([&d] {
    const Json snapshot = d.bridge->snapshot();
    const auto count = snapshot.find("selectedTargetCount");
    if (count == snapshot.end() || count->is_null()) {
      d.count->setText(QStringLiteral("0"));
    } else {
      d.count->setText(count->is_string() ? q(count->get<std::string>()) : q(count->dump()));
    }
    d.status->setText(q(status_text(d.language, snapshot)));
    const std::string failure = last_failure_text(d.language, snapshot);
    d.last_failure->setText(q(failure));
    d.show_when(d.last_failure, !failure.empty());
    const std::string waiting = drafts_waiting_text(d.language, snapshot);
    d.drafts_waiting->setText(q(waiting));
    d.show_when(d.drafts_waiting, !waiting.empty());
    d.show_when(d.alert_row, snapshot.value("aiTimeoutAlert", Json(false)) == true);
    const bool enabled = snapshot.value("enabled", Json(false)) == true;
    const PanelWindowCopy& copy = PANEL_WINDOW_COPY;
    d.toggle->setText(q((enabled ? copy.stop : copy.start).in(d.language)));
    const bool paused = snapshot.value("paused", Json(false)) == true;
    const QString pause_text = q((paused ? copy.resume : copy.pause).in(d.language));
    d.pause->setText(pause_text);
    d.show_when(d.pause_row, enabled);
    if (d.pause_action != nullptr) {
      d.pause_action->setText(pause_text);
      d.pause_action->setEnabled(enabled);
    }
    d.build_banner(snapshot.value("update", Json::object()));
  });
}

void WindowsPanel::toggle_monitor() {
  if (impl_->quitting) return;
  // A failure goes to the button's error handler, and its line stays until the next periodic pass.
  toggle_monitoring(*impl_->bridge);
  // The outcome (a refusal's reason included) shows at once; the periodic timer stays the only one.
  refresh();
}

void WindowsPanel::toggle_pause() {
  if (impl_->quitting) return;
  toggle_pausing(*impl_->bridge);
  refresh();
}

void WindowsPanel::show() {
  Impl& d = *impl_;
  if (!d.window) return;
  d.window->showNormal();
  d.window->raise();
  d.window->activateWindow();
  d.window->setFocus(Qt::ActiveWindowFocusReason);
}

void WindowsPanel::hide() {
  Impl& d = *impl_;
  if (d.window) d.window->hide();
}

void WindowsPanel::quit() {
  Impl& d = *impl_;
  if (d.quitting) return;
  d.quitting = true;
  if (d.refresh_timer != nullptr) d.refresh_timer->stop();
  // Each step runs even when an earlier one failed: the program must still shut down.
  try {
    d.bridge->stop_monitor();
  } catch (...) {
  }
  if (d.tray != nullptr) d.tray->hide();
  try {
    d.bridge->quit_app();
  } catch (...) {
  }
  if (d.window) {
    d.window->hide();
    // Deferred: quit may run inside one of the window's own button handlers.
    d.window->deleteLater();
  }
  QCoreApplication::exit(0);
}

void WindowsPanel::schedule_show() {
  QMetaObject::invokeMethod(
      impl_->dispatcher.get(), [this] { show(); }, Qt::QueuedConnection);
}

void WindowsPanel::schedule_quit() {
  QMetaObject::invokeMethod(
      impl_->dispatcher.get(), [this] { quit(); }, Qt::QueuedConnection);
}

const std::string& WindowsPanel::language() const { return impl_->language; }

bool WindowsPanel::has_tray() const { return impl_->tray != nullptr; }

bool WindowsPanel::quitting() const { return impl_->quitting; }

QWidget* WindowsPanel::window() const { return impl_->window.data(); }

}  // namespace pemble
