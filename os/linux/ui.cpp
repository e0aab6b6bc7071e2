/*
 * Builds the Qt Widgets side of the user interface. Each form is a frameless, dialog or
 * minimisable top-level window whose picture, bevel, label, status-edit and button widgets are
 * made from its layout. Forms are kept in a map by FormId, with their components by name, so
 * SetText, Repaint and the show and hide calls can find them later. Clicks and close requests go
 * back through the FormEvents the form was made with. Message boxes and the popup menu run their
 * own modal loops, so each lifts the timer holds for exactly that loop and restores the count
 * afterwards. The tray icon exists as a Qt object only on platforms that draw.
 */
#include "os/linux/ui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

#include "os/linux/timers.h"
#include "os/linux/windows.h"

namespace os::lnx {
namespace {

// Longest time Repaint waits for a just-shown window to be exposed before it paints anyway; each
// round sleeps 1 ms, so at most about 300 rounds fit in it.
constexpr qint64 kExposeWaitMs = 300;

// Converts UTF-8 by explicit length, so the view need not end in a null byte.
QString ToQ(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The windows were laid out in pixels for a 96 dpi screen; their fonts are
// sized in pixels to match, whatever the screen's own resolution.
int PointsToPixels(int points) { return static_cast<int>(std::lround(points * 96.0 / 72.0)); }

// A size of zero or less falls back to 8 points, which PointsToPixels turns into 11 pixels (8 * 96
// / 72 = 10.67, rounded). The style hint lets Qt pick a similar face when neither the named family
// nor its substitute is installed.
QFont MakeFont(const FontSpec& face) {
  QFont font(ToQ(face.family));
  font.setPixelSize(PointsToPixels(face.points > 0 ? face.points : 8));
  if (face.family == "Courier New") {
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
  } else if (face.family == "Times New Roman") {
    font.setStyleHint(QFont::Serif);
  } else {
    font.setStyleHint(QFont::SansSerif);
  }
  return font;
}

// Faces that the windows name, and their metric-compatible free stand-ins.
void SubstituteMissingFonts() {
  // Each pair maps a family the layouts may name to the face used when that family is absent.
  static const std::pair<const char*, const char*> kStandIns[] = {
      {"MS Sans Serif", "Liberation Sans"},
      {"Times New Roman", "Liberation Serif"},
      {"Courier New", "Liberation Mono"},
  };
  const QStringList families = QFontDatabase::families();
  // A substitution is added only for a face the font database lacks, so a machine that has the
  // named face keeps it; the name compare ignores case.
  for (const auto& [wanted, standIn] : kStandIns)
    if (!families.contains(wanted, Qt::CaseInsensitive)) QFont::insertSubstitution(wanted, standIn);
}

// A top-level window whose close box asks the program first.
class FormWindow final : public QWidget {
 public:
  FormWindow(Qt::WindowFlags flags, std::function<bool()> closeRequest)
      : QWidget(nullptr, flags), closeRequest_(std::move(closeRequest)) {}

 protected:
  // A closeRequest that returns false keeps the window open; an empty function lets every close
  // through.
  void closeEvent(QCloseEvent* event) override {
    if (closeRequest_ && !closeRequest_()) {
      event->ignore();
      return;
    }
    event->accept();
  }

 private:
  std::function<bool()> closeRequest_;
};

// Paints its pixmap unscaled at the top-left corner. It reports a click only for a left-button
// release that ends inside its own rectangle, so pressing and dragging off the picture cancels the
// click.
class PictureView final : public QWidget {
 public:
  PictureView(QWidget* parent, QPixmap picture, std::function<void()> click)
      : QWidget(parent), picture_(std::move(picture)), click_(std::move(click)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && click_) click_();
  }

 private:
  QPixmap picture_;
  std::function<void()> click_;
};

// A box whose owner is not on the screen goes to the screen's centre rather
// than to the centre of where the owner would be.
class CentredBox final : public QMessageBox {
 public:
  CentredBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
             QMessageBox::StandardButtons buttons, QWidget* owner)
      : QMessageBox(icon, caption, text, buttons, owner) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // sizes and places the box
    // When the owner is shown, the box keeps the placement QMessageBox chose. Otherwise its centre
    // goes to the centre of the primary screen's available area: a 300x120 box on a 1920x1040 area
    // moves to (809, 459), because QRect::center rounds down to (959, 519).
    if (parentWidget() != nullptr && parentWidget()->isVisible()) return;
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr)
      move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  }
};

}  // namespace

// Per-form state: the layout, kept for Show's centring; the event callbacks, which the component
// lambdas reach through a pointer to this struct; the window, which parents every component
// widget; the components by name, whose transparent comparator allows string_view lookups; and
// whether Show has centred the form yet.
struct LinuxUi::Form {
  FormLayout layout;
  FormEvents events;
  std::unique_ptr<FormWindow> window;
  std::map<std::string, QWidget*, std::less<>> components;
  bool placed = false;
};

LinuxUi::LinuxUi(LinuxTimers& timers, LinuxWindows& windows) : timers_(timers), windows_(windows) {
  // The program lives in the tray: hiding or closing its last window must
  // not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  // Runs before any form is created, so the substitutions are in place when the first window's
  // fonts are made.
  SubstituteMissingFonts();
}

// The tray icon goes first; clearing forms_ then destroys each window and, with it, its child
// widgets.
LinuxUi::~LinuxUi() {
  delete tray_;
  forms_.clear();
}

// An unknown id gives null. So does 0, which no form gets because nextForm_ starts at 1. Callers
// return early on null.
LinuxUi::Form* LinuxUi::Find(FormId form) const {
  auto it = forms_.find(form);
  return it == forms_.end() ? nullptr : it->second.get();
}

QWidget* LinuxUi::Window(FormId form) const {
  const Form* f = Find(form);
  return f == nullptr ? nullptr : f->window.get();
}

QWidget* LinuxUi::Component(FormId form, std::string_view component) const {
  const Form* f = Find(form);
  if (f == nullptr) return nullptr;
  auto it = f->components.find(component);
  return it == f->components.end() ? nullptr : it->second;
}

// The offscreen and minimal platforms have no display a user could see, so boxes there are printed
// instead.
bool LinuxUi::CanShowBoxes() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

MessageAnswer LinuxUi::ShowMessage(std::string_view text, std::string_view caption, MessageStyle style,
                                   bool owned) {
  // What a user who only reads the box would answer.
  const MessageAnswer byDefault = style == MessageStyle::kYesNo ? MessageAnswer::kNo : MessageAnswer::kOk;
  if (!CanShowBoxes()) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    return byDefault;
  }
  // The key joins caption and text with a newline, so the same text under two captions counts as
  // two boxes. A request for a box that is already up returns the default answer without showing
  // anything, and EnterNested is not even called then; a refusal from EnterNested also gives the
  // default.
  std::string key(caption);
  key.push_back('\n');
  key.append(text);
  if (showing_.count(key) != 0 || !windows_.EnterNested()) return byDefault;
  showing_.insert(key);
  // With no main form (mainForm_ is 0), Window gives null and the box is unowned, so CentredBox
  // puts it at the screen's centre.
  QWidget* owner = owned ? Window(mainForm_) : nullptr;
  // Errors get the critical icon and a lone OK, questions get Yes and No, and every other style is
  // a plain box with OK.
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  if (style == MessageStyle::kError) icon = QMessageBox::Critical;
  if (style == MessageStyle::kYesNo) {
    icon = QMessageBox::Question;
    buttons = QMessageBox::Yes | QMessageBox::No;
  }
  int answer = 0;
  {
    // The box lives in its own block, so it is gone before its key is released and the nesting
    // count drops.
    CentredBox box(icon, ToQ(caption), ToQ(text), buttons, owner);
    // The box's loop runs the timers, as the desktop's own did, also when
    // it opened inside a send's wait; the wait holds them again after it.
    const int holds = timers_.Lift();
    answer = box.exec();
    timers_.Restore(holds);
  }
  showing_.erase(key);
  windows_.LeaveNested();
  // Every style except a question answers OK, whichever way the box was closed.
  if (style != MessageStyle::kYesNo) return MessageAnswer::kOk;
  // A box closed without an answer says no.
  return answer == QMessageBox::Yes ? MessageAnswer::kYes : MessageAnswer::kNo;
}

FormId LinuxUi::CreateForm(const FormLayout& layout, FormEvents events) {
  // kNone has no frame at all; kDialog is a Qt::Dialog with title, system menu and close box but
  // no minimise button; kDialogMinimise is an ordinary window that adds the minimise button.
  Qt::WindowFlags flags;
  switch (layout.border) {
    case FormBorder::kNone: flags = Qt::Window | Qt::FramelessWindowHint; break;
    case FormBorder::kDialog:
      flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
              Qt::WindowCloseButtonHint;
      break;
    case FormBorder::kDialogMinimise:
      flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
      break;
  }
  // Ids start at 1 and only grow, so a destroyed form's id stays unknown to Find.
  const FormId id = nextForm_++;
  auto form = std::make_unique<Form>();
  form->layout = layout;
  form->events = std::move(events);
  Form* f = form.get();
  // The lambdas capture the raw Form pointer, which stays valid when the unique_ptr moves into
  // forms_ below; they are held by the window and its widgets, which the Form owns. A form without
  // a closeRequest handler closes on every request.
  form->window = std::make_unique<FormWindow>(flags, [f] { return !f->events.closeRequest || f->events.closeRequest(); });
  FormWindow* window = form->window.get();
  window->setObjectName(ToQ(layout.name));
  window->setWindowTitle(ToQ(layout.caption));
  // A fixed size stops the user from resizing the window, so the components' pixel geometry stays
  // where the layout put it.
  window->setFixedSize(layout.clientWidth, layout.clientHeight);
  // Qt passes the window's font on to each child that does not set its own.
  window->setFont(MakeFont(layout.font));

  for (const ComponentSpec& c : layout.components) {
    QWidget* widget = nullptr;
    // Copied so that the click lambdas own the name after the layout is gone.
    const std::string name = c.name;
    switch (c.kind) {
      case ComponentKind::kPicture: {
        // Only the product picture is drawn; any other picture gives a null pixmap and an empty
        // view of the component's size.
        QPixmap picture = c.picture == Picture::kProduct ? ProductPicture(c.width, c.height) : QPixmap();
        widget = new PictureView(window, picture, [f, name] {
          if (f->events.click) f->events.click(name);
        });
        break;
      }
      case ComponentKind::kBevel: {
        auto* frame = new QFrame(window);
        frame->setFrameStyle(QFrame::Panel | (c.raised ? QFrame::Raised : QFrame::Sunken));
        frame->setLineWidth(1);
        // Decoration only: mouse events pass through to whatever lies beneath.
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        widget = frame;
        break;
      }
      case ComponentKind::kLabel: {
        auto* label = new QLabel(ToQ(c.text), window);
        // Horizontal and vertical alignment are chosen separately: centred without middle gives
        // top-centre.
        Qt::Alignment align = c.centred ? Qt::AlignHCenter : Qt::AlignLeft;
        align |= c.middle ? Qt::AlignVCenter : Qt::AlignTop;
        label->setAlignment(align);
        if (c.whiteBackground) {
          QPalette palette = label->palette();
          palette.setColor(QPalette::Window, Qt::white);
          label->setPalette(palette);
          label->setAutoFillBackground(true);
        } else {
          // Without auto-fill the label paints no background, so whatever lies beneath shows
          // through.
          label->setAutoFillBackground(false);
        }
        widget = label;
        break;
      }
      // Read-only, frameless, unfocusable and without a context menu: it shows text but takes no
      // input.
      case ComponentKind::kStatusEdit: {
        auto* edit = new QLineEdit(ToQ(c.text), window);
        edit->setReadOnly(true);
        edit->setFrame(false);
        edit->setTextMargins(0, 0, 0, 0);
        edit->setFocusPolicy(Qt::NoFocus);
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        widget = edit;
        break;
      }
      case ComponentKind::kButton: {
        auto* button = new QPushButton(ToQ(c.text), window);
        QObject::connect(button, &QPushButton::clicked, [f, name] {
          if (f->events.click) f->events.click(name);
        });
        widget = button;
        break;
      }
    }
    widget->setObjectName(ToQ(c.name));
    widget->setGeometry(c.left, c.top, c.width, c.height);
    // A component's own font replaces the form's font only when its spec names a family.
    if (!c.font.family.empty()) widget->setFont(MakeFont(c.font));
    if (c.noEntryCursor) widget->setCursor(Qt::ForbiddenCursor);
    // With a duplicate name, the earlier widget stays in the window but drops out of the map, so
    // lookups reach the later one.
    form->components[c.name] = widget;
  }
  // A later main form replaces an earlier one as the owner of owned boxes.
  if (layout.mainWindow) mainForm_ = id;
  forms_[id] = std::move(form);
  // Status edits get their text again through SetText, which finds the form only once it is in
  // forms_; that pass shrinks the font until the line fits.
  for (const ComponentSpec& c : layout.components)
    if (c.kind == ComponentKind::kStatusEdit) SetText(id, c.name, c.text);
  return id;
}

void LinuxUi::DestroyForm(FormId form) {
  // Once the main form is gone, later owned boxes have no owner. Erasing destroys the window and
  // its widgets; an unknown id does nothing.
  if (form == mainForm_) mainForm_ = 0;
  forms_.erase(form);
}

void LinuxUi::SetText(FormId form, std::string_view component, std::string_view text) {
  Form* f = Find(form);
  if (f == nullptr) return;
  // An empty component name addresses the window itself, whose title is set.
  if (component.empty()) {
    f->window->setWindowTitle(ToQ(text));
    return;
  }
  QWidget* widget = Component(form, component);
  // Pictures, bevels and unknown names take no text and are passed over.
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(ToQ(text));
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setText(ToQ(text));
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    const QString line = ToQ(text);
    // The whole line must show: a face too wide for the box is made
    // smaller until it fits.
    QFont font = edit->font();
    // For contents 200 pixels wide, 196 are available. An 11-pixel face whose line measures 210
    // drops to 10, then 9 and so on, stopping at 6 pixels even if the line still does not fit.
    // Since the loop starts from the edit's current font, the face never grows back for a shorter
    // line.
    const int avail = edit->contentsRect().width() - 4;  // the edit's own side margins
    while (font.pixelSize() > 6 && QFontMetrics(font).horizontalAdvance(line) > avail)
      font.setPixelSize(font.pixelSize() - 1);
    if (font != edit->font()) edit->setFont(font);
    edit->setText(line);
    // A line that still overflows then shows its start rather than its end.
    edit->setCursorPosition(0);
  }
}

void LinuxUi::Repaint(FormId form, std::string_view component) {
  Form* f = Find(form);
  if (f == nullptr) return;
  QWidget* widget = component.empty() ? f->window.get() : Component(form, component);
  // A hidden widget and an unknown component are not painted.
  if (widget == nullptr || !widget->isVisible()) return;
  // A window just shown is not on the screen until the window system says
  // so; painting before that shows nothing. The start-up paints while it
  // holds the thread, so that first word is waited for here, once, briefly,
  // with timers and user input held back.
  if (QWindow* handle = f->window->windowHandle(); handle != nullptr && !handle->isExposed()) {
    QElapsedTimer waited;
    waited.start();
    while (!handle->isExposed() && waited.elapsed() < kExposeWaitMs) {
      // Only window-system events are processed; user input and timers stay queued, so no handler
      // runs inside the wait.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers);
      if (!handle->isExposed()) QThread::msleep(1);
    }
  }
  // repaint paints at once instead of scheduling, so the picture is up before the caller goes on
  // holding the thread.
  widget->repaint();
}

void LinuxUi::Show(FormId form) {
  Form* f = Find(form);
  if (f == nullptr) return;
  // Centred forms are placed only on their first Show; later Shows keep wherever the user moved
  // them. A 400x300 form on a 1920x1080 screen goes to (959, 539) - (200, 150) = (759, 389).
  if (f->layout.centred && !f->placed) {
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
      const QRect desktop = screen->geometry();
      f->window->move(desktop.center() - QPoint(f->layout.clientWidth / 2, f->layout.clientHeight / 2));
    }
    f->placed = true;
  }
  f->window->show();
}

void LinuxUi::Hide(FormId form) {
  if (Form* f = Find(form); f != nullptr) f->window->hide();
}

bool LinuxUi::IsVisible(FormId form) {
  const Form* f = Find(form);
  return f != nullptr && f->window->isVisible();
}

void LinuxUi::BringToFront(FormId form) {
  Form* f = Find(form);
  // A hidden window stays hidden; only a shown one is raised and activated.
  if (f == nullptr || !f->window->isVisible()) return;
  f->window->raise();
  f->window->activateWindow();
}

void LinuxUi::SetForeground(FormId form) {
  Form* f = Find(form);
  // A hidden window cannot take the focus; the menu grabs the pointer itself.
  if (f != nullptr && f->window->isVisible()) f->window->activateWindow();
}

bool LinuxUi::TrayAvailable() {
  const QString platform = QGuiApplication::platformName();
  // The same no-display platforms as CanShowBoxes, plus Qt's check for a running tray.
  return platform != "offscreen" && platform != "minimal" && QSystemTrayIcon::isSystemTrayAvailable();
}

bool LinuxUi::TrayAdd(int image, std::string_view tip, TrayCallback callback) {
  // Only one icon at a time: a second add before TrayRemove fails, as does an image outside 0 to
  // kTrayImages - 1.
  if (trayAdded_ || image < 0 || image >= kTrayImages) return false;
  trayAdded_ = true;
  // The state is recorded before the platform check, so TrayImage and TrayModify also work where
  // nothing is drawn.
  trayImage_ = image;
  trayCallback_ = std::move(callback);
  // Platforms that draw nowhere never get a tray; the icon is only kept.
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return true;
  tray_ = new QSystemTrayIcon(QIcon(TrayPicture(image)));
  tray_->setToolTip(ToQ(tip.substr(0, 127)));
  // Turns Qt's activation reasons into the message numbers the callback receives; any other reason
  // sends nothing.
  QObject::connect(tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    uint32_t message = 0;
    switch (reason) {
      case QSystemTrayIcon::DoubleClick: message = kTrayLeftDoubleClick; break;
      case QSystemTrayIcon::Context: message = kTrayRightDown; break;
      case QSystemTrayIcon::Trigger: message = 514; break;      // left button up
      case QSystemTrayIcon::MiddleClick: message = 519; break;  // middle button down
      default: break;
    }
    if (message != 0 && trayCallback_) {
      const TrayCallback handler = trayCallback_;  // it may remove the icon
      handler(message);
    }
  });
  // Where no tray runs yet, Qt shows the icon once one starts.
  tray_->show();
  return true;
}

bool LinuxUi::TrayModify(int image) {
  if (!trayAdded_ || image < 0 || image >= kTrayImages) return false;
  trayImage_ = image;
  // The image is recorded even where no icon is drawn, so TrayImage still reports it.
  if (tray_ != nullptr) tray_->setIcon(QIcon(TrayPicture(image)));
  return true;
}

bool LinuxUi::TrayRemove() {
  if (!trayAdded_) return false;
  trayAdded_ = false;
  // With the callback cleared, an activation that arrives before the deletion reaches nothing.
  trayCallback_ = nullptr;
  if (tray_ != nullptr) {
    tray_->hide();
    // deleteLater rather than delete: the remove may run inside the icon's own activated handler,
    // so the object must outlive that signal.
    tray_->deleteLater();
    tray_ = nullptr;
  }
  return true;
}

ScreenPoint LinuxUi::CursorPosition() {
  const QPoint at = QCursor::pos();
  return ScreenPoint{at.x(), at.y()};
}

int LinuxUi::PopupMenu(const std::vector<MenuItem>& items, ScreenPoint at) {
  QMenu menu;
  menu.setObjectName("PopupMenu1");
  std::vector<QAction*> actions;
  for (const MenuItem& item : items) {
    QAction* action = menu.addAction(ToQ(item.caption));
    // Only checked items are made checkable, so unchecked ones show no check mark.
    action->setCheckable(item.checked);
    action->setChecked(item.checked);
    actions.push_back(action);
  }
  // Like a message box, the menu's own loop runs the timers, and the send's holds come back
  // afterwards.
  const int holds = timers_.Lift();
  QAction* chosen = menu.exec(QPoint(at.x, at.y));
  timers_.Restore(holds);
  // The answer is the chosen item's index in items; a dismissed menu gives -1.
  for (size_t i = 0; i < actions.size(); ++i)
    if (actions[i] == chosen) return static_cast<int>(i);
  return -1;
}

}  // namespace os::lnx
