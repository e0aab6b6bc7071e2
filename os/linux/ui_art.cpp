// The product picture and the tray images, drawn rather than stored.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "os/linux/ui.h"

namespace os::lnx {
namespace {

// A cordless handset standing upright: body, display, keypad.
void DrawHandset(QPainter& p, const QRectF& body, const QColor& shell) {
  // Shaded left to right (lighter at the left edge, the shell's own colour in the middle, darker
  // at the right) so the body looks rounded.
  QLinearGradient shade(body.topLeft(), body.topRight());
  shade.setColorAt(0, shell.lighter(150));
  shade.setColorAt(0.5, shell);
  shade.setColorAt(1, shell.darker(160));
  p.setPen(QPen(shell.darker(220), 1));
  p.setBrush(shade);
  // The corner radius is 30% of the width, so a 24-unit-wide body gets 7.2-unit corners.
  p.drawRoundedRect(body, body.width() * 0.3, body.width() * 0.3);

  const double w = body.width();
  // The display starts 18% in from the left and is 64% wide, which centres it (18 + 64 + 18 =
  // 100); it starts 14% down and takes 20% of the height.
  const QRectF screen(body.left() + w * 0.18, body.top() + body.height() * 0.14, w * 0.64, body.height() * 0.2);
  p.setPen(QPen(QColor(30, 40, 30), 1));
  p.setBrush(QColor(170, 215, 140));
  p.drawRect(screen);
  p.setPen(QPen(QColor(40, 70, 40), 1));
  p.drawLine(QPointF(screen.left() + 2, screen.center().y()), QPointF(screen.right() - 3, screen.center().y()));

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(235, 235, 240));
  // Twelve keys in 4 rows of 3, each 16% of the width wide and 80% of that tall. Columns are 22%
  // of the width apart, and rows are 1.6 keys apart, starting 45% down. On a 24-unit body a key is
  // 3.84 wide and the rows are 6.14 apart.
  const double key = w * 0.16;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 3; ++col)
      p.drawEllipse(QRectF(body.left() + w * 0.2 + col * w * 0.22, body.top() + body.height() * 0.45 + row * key * 1.6,
                           key, key * 0.8));
  // Earpiece slot.
  p.setBrush(shell.darker(250));
  // A slot 2 high and 30% of the width wide, centred above the display.
  p.drawRoundedRect(QRectF(body.center().x() - w * 0.15, body.top() + body.height() * 0.05, w * 0.3, 2), 1, 1);
}

// The USB base station: a low wedge with a cradle and a green light.
void DrawBase(QPainter& p, const QRectF& base) {
  QPainterPath wedge;
  wedge.moveTo(base.left(), base.bottom());
  // The top edge is inset by 12% of the width at each side, so both sides slope inwards.
  wedge.lineTo(base.left() + base.width() * 0.12, base.top());
  wedge.lineTo(base.right() - base.width() * 0.12, base.top());
  wedge.lineTo(base.right(), base.bottom());
  wedge.closeSubpath();
  QLinearGradient shade(base.topLeft(), base.bottomLeft());
  shade.setColorAt(0, QColor(90, 95, 110));
  shade.setColorAt(1, QColor(35, 38, 48));
  p.setPen(QPen(QColor(20, 20, 28), 1));
  p.setBrush(shade);
  p.drawPath(wedge);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 230, 90));
  // A 4-pixel light near the right end, vertically centred.
  p.drawEllipse(QRectF(base.right() - base.width() * 0.25, base.center().y() - 2, 4, 4));
}

}  // namespace

QPixmap LinuxUi::ProductPicture(int width, int height) {
  // A zero or negative size still gives a 1x1 pixmap, so the painter always has a device.
  QPixmap pixmap(width > 0 ? width : 1, height > 0 ? height : 1);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);

  // Light towards the bottom, where the version and notice lines sit.
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(24, 84, 160));
  sky.setColorAt(0.55, QColor(150, 195, 235));
  sky.setColorAt(0.75, QColor(236, 244, 252));
  sky.setColorAt(1, QColor(255, 255, 255));
  p.fillRect(pixmap.rect(), sky);

  // Waves behind the phones: the radio link.
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 3; ++i) {
    p.setPen(QPen(QColor(255, 255, 255, 150 - i * 40), 2));
    const double r = 14 + i * 9;
    // Radii grow by 9 per ring (14, 23, 32) and alpha falls by 40 (150, 110, 70). Each arc spans
    // 80 degrees centred on three o'clock, since Qt counts angles in sixteenths of a degree.
    p.drawArc(QRectF(width * 0.52 - r, height * 0.30 - r, 2 * r, 2 * r), -40 * 16, 80 * 16);
  }

  // Sizes scale with the height against a 139-pixel reference: at height 139 one unit is one
  // pixel, and at 278 the title is 52 pixels high.
  const double unit = height / 139.0;
  DrawBase(p, QRectF(width * 0.60, height * 0.55, 70 * unit, 16 * unit));
  DrawHandset(p, QRectF(width * 0.70, height * 0.10, 24 * unit, 62 * unit), QColor(40, 50, 70));
  DrawHandset(p, QRectF(width * 0.86, height * 0.22, 20 * unit, 50 * unit), QColor(180, 185, 195));

  QFont title("Liberation Sans");
  title.setPixelSize(static_cast<int>(26 * unit));
  title.setBold(true);
  p.setFont(title);
  // A translucent black copy, drawn first one pixel right and down, gives the white title a
  // shadow.
  p.setPen(QColor(0, 0, 0, 90));
  p.drawText(QPointF(13, 37 * unit + 1), "KT6100");
  p.setPen(Qt::white);
  p.drawText(QPointF(12, 36 * unit), "KT6100");
  QFont subtitle("Liberation Sans");
  subtitle.setPixelSize(static_cast<int>(11 * unit));
  p.setFont(subtitle);
  p.drawText(QPointF(13, 54 * unit), "DECT phone kit for Skype");
  p.end();
  return pixmap;
}

QPixmap LinuxUi::TrayPicture(int image) {
  // Images 0 and 1 draw the connected state and any other the grey, crossed-out one. Images 1 and
  // 3 take the other shell colour, which shows only when connected, because a disconnected shell
  // is always grey.
  const bool connected = image == 0 || image == 1;
  // The two flavours differ only in the colour of the handset.
  const bool flavourOne = image == 1 || image == 3;
  QPixmap pixmap(16, 16);
  // A transparent fill means only the drawn shapes show in the tray.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor shell = !connected ? QColor(130, 130, 135) : flavourOne ? QColor(20, 120, 150) : QColor(25, 80, 170);
  // Base station along the bottom.
  p.setPen(Qt::NoPen);
  p.setBrush(connected ? QColor(45, 50, 60) : QColor(110, 110, 115));
  p.drawRoundedRect(QRectF(1, 11, 14, 4), 1.5, 1.5);
  p.setBrush(connected ? QColor(60, 220, 90) : QColor(70, 70, 70));
  p.drawEllipse(QRectF(11.5, 12, 2, 2));
  // Handset standing in it.
  p.setBrush(shell);
  p.setPen(QPen(shell.darker(200), 0.8));
  p.drawRoundedRect(QRectF(4.5, 0.5, 6, 12), 2, 2);
  p.setPen(Qt::NoPen);
  p.setBrush(connected ? QColor(180, 230, 150) : QColor(200, 200, 200));
  p.drawRect(QRectF(5.8, 2.2, 3.4, 2.6));
  if (!connected) {
    // Not connected: a red cross over it.
    p.setPen(QPen(QColor(220, 30, 30), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3, 3), QPointF(13, 13));
    p.drawLine(QPointF(13, 3), QPointF(3, 13));
  }
  p.end();
  return pixmap;
}

}  // namespace os::lnx
