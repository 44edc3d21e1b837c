#include "shell/ShellIcons.h"

#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "shell/CommandId.h"

namespace korvane {

namespace {

// Every picture is drawn in a 64 x 64 design space and scaled to these sizes.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128};

// Selects the body colours and whether the upper arrow is whole or broken.
enum class Look { Online, Offline };

void DrawSymbol(QPainter& p, Look look) {
  QLinearGradient body(0, 4, 0, 60);
  if (look == Look::Online) {
    body.setColorAt(0, QColor(0x3d, 0x8b, 0xfd));
    body.setColorAt(1, QColor(0x1b, 0x4f, 0xb8));
  } else {
    body.setColorAt(0, QColor(0x9a, 0xa3, 0xae));
    body.setColorAt(1, QColor(0x5b, 0x64, 0x70));
  }
  p.setPen(QPen(QColor(0x10, 0x25, 0x50), 2));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);

  // Two arrows passing each other: requests out, answers back.
  QPen arrow(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(arrow);
  p.setBrush(Qt::NoBrush);
  if (look == Look::Online) {
    p.drawLine(QPointF(14, 22), QPointF(48, 22));
    p.drawPolyline(QPolygonF({QPointF(40, 14), QPointF(49, 22), QPointF(40, 30)}));
    p.drawLine(QPointF(50, 42), QPointF(16, 42));
    p.drawPolyline(QPolygonF({QPointF(24, 34), QPointF(15, 42), QPointF(24, 50)}));
  } else {
    // Off the network: the outgoing arrow is cut in the middle.
    p.drawLine(QPointF(14, 22), QPointF(24, 22));
    // The gap runs from x = 24 to 36. The round caps of the 6-wide pen take 3 units on each side,
    // which leaves 6 open, or 1.5 pixels at size 16.
    p.drawLine(QPointF(36, 22), QPointF(48, 22));
    p.drawPolyline(QPolygonF({QPointF(40, 14), QPointF(49, 22), QPointF(40, 30)}));
    p.drawLine(QPointF(50, 42), QPointF(16, 42));
    p.drawPolyline(QPolygonF({QPointF(24, 34), QPointF(15, 42), QPointF(24, 50)}));
  }
}

void DrawCylinder(QPainter& p, const QRectF& r) {
  // Height of the lid ellipse: 7.8 units for the 26-unit badge, 15.6 for the 52-unit tool picture.
  // The sides start and end half of that inside r, where the ellipses are widest, so they meet
  // without a step.
  const qreal capH = r.height() * 0.3;
  QLinearGradient side(r.left(), 0, r.right(), 0);
  side.setColorAt(0, QColor(0xf6, 0xc3, 0x3b));
  side.setColorAt(1, QColor(0xc2, 0x84, 0x0c));
  p.setPen(QPen(QColor(0x5a, 0x3a, 0x00), 2));
  p.setBrush(side);
  QPainterPath body;
  body.moveTo(r.left(), r.top() + capH / 2);
  body.lineTo(r.left(), r.bottom() - capH / 2);
  // Angles run counter-clockwise from three o'clock, so starting at 180 and sweeping 180 follows
  // the lower half from the left side to the right.
  body.arcTo(QRectF(r.left(), r.bottom() - capH, r.width(), capH), 180, 180);
  body.lineTo(r.right(), r.top() + capH / 2);
  body.closeSubpath();
  p.drawPath(body);
  p.setBrush(QColor(0xfb, 0xe0, 0x8a));
  // Painted after the body to hide the straight edge that closes the path at the top.
  p.drawEllipse(QRectF(r.left(), r.top(), r.width(), capH));
}

// The badge ends at (60, 60), the corner of the symbol's square, and overlaps the lower arrow, so
// it has to follow DrawSymbol.
void DrawCacheBadge(QPainter& p) { DrawCylinder(p, QRectF(38, 34, 22, 26)); }

void DrawProhibition(QPainter& p) {
  QPen red(QColor(0xd9, 0x1e, 0x1e), 7);
  p.setPen(red);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(6, 6, 52, 52));
  // The ring has radius 26 around (32, 32); the ends of the bar lie about 25.5 from that centre
  // and so merge into the ring.
  p.drawLine(QPointF(14, 50), QPointF(50, 14));
}

void DrawState(QPainter& p, int iconId) {
  switch (iconId) {
    case kIconOnlineNoCache:
      DrawSymbol(p, Look::Online);
      break;
    case kIconOfflineNoCache:
      DrawSymbol(p, Look::Offline);
      break;
    case kIconOfflineCache:
      DrawSymbol(p, Look::Offline);
      DrawCacheBadge(p);
      break;
    case kIconStopped:
      DrawSymbol(p, Look::Online);
      DrawCacheBadge(p);
      DrawProhibition(p);
      break;
    case kIconApplication:
    default:
      DrawSymbol(p, Look::Online);
      DrawCacheBadge(p);
      break;
  }
}

void DrawGlobe(QPainter& p) {
  p.setPen(QPen(QColor(0x1b, 0x4f, 0xb8), 4));
  p.setBrush(QColor(0xd6, 0xe6, 0xff));
  p.drawEllipse(QRectF(8, 8, 48, 48));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(22, 8, 20, 48));
  p.drawLine(QPointF(8, 32), QPointF(56, 32));
}

// The line colour of the tool pictures: the dark ink they were drawn with on
// a light palette, the palette's own light text colour on a dark one, so
// that the lines stay visible on the button.
QColor InkFor(const QPalette& palette) {
  const QColor text = palette.color(QPalette::ButtonText);
  return text.lightness() < 128 ? QColor(0x20, 0x2a, 0x38) : text;
}

// The pressed look of a switch button, drawn under its picture: a square in
// the palette's highlight colour, so that "on" shows in any theme.
void DrawPressedPlate(QPainter& p, const QPalette& palette) {
  QColor fill = palette.color(QPalette::Highlight);
  fill.setAlpha(200);
  p.setPen(QPen(palette.color(QPalette::Highlight).darker(130), 3));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(1.5, 1.5, 61, 61), 10, 10);
}

bool IsSwitch(int commandId) {
  return commandId == kCmdCache || commandId == kCmdOffline || commandId == kCmdUpstream ||
         commandId == kCmdProxy;
}

void DrawTool(QPainter& p, int commandId, const QColor& ink) {
  switch (commandId) {
    case kCmdCache:
      DrawCylinder(p, QRectF(12, 6, 40, 52));
      break;
    case kCmdOffline:
      DrawGlobe(p);
      p.setPen(QPen(QColor(0xe0, 0x6a, 0x00), 8, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(10, 54), QPointF(54, 10));
      break;
    case kCmdUpstream: {
      // A second server above this one, reached by the arrow.
      p.setPen(QPen(ink, 3));
      p.setBrush(QColor(0xcf, 0xd8, 0xe3));
      p.drawRoundedRect(QRectF(8, 4, 48, 18), 4, 4);
      p.drawRoundedRect(QRectF(8, 42, 48, 18), 4, 4);
      p.setPen(QPen(QColor(0x1a, 0x8f, 0x3c), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(32, 38), QPointF(32, 26));
      p.drawPolyline(QPolygonF({QPointF(25, 31), QPointF(32, 25), QPointF(39, 31)}));
      break;
    }
    case kCmdProxy: {
      // A power sign.
      p.setPen(QPen(QColor(0x1a, 0x8f, 0x3c), 8, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(10, 12, 44, 44), 120 * 16, 300 * 16);
      p.drawLine(QPointF(32, 6), QPointF(32, 32));
      break;
    }
    case kCmdCut: {
      p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(20, 4), QPointF(40, 42));
      p.drawLine(QPointF(44, 4), QPointF(24, 42));
      p.setBrush(Qt::NoBrush);
      // On a dark button the red of the handles is lightened to stand out.
      p.setPen(QPen(ink.lightness() < 128 ? QColor(0xc0, 0x1c, 0x28) : QColor(0xff, 0x78, 0x78), 5));
      p.drawEllipse(QRectF(8, 40, 18, 18));
      p.drawEllipse(QRectF(38, 40, 18, 18));
      break;
    }
    case kCmdCopy: {
      p.setPen(QPen(ink, 3));
      p.setBrush(QColor(0xe8, 0xee, 0xf6));
      p.drawRect(QRectF(6, 4, 32, 40));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(24, 20, 32, 40));
      p.setPen(QPen(QColor(0x7a, 0x86, 0x96), 3));
      for (int y = 30; y <= 50; y += 8) p.drawLine(QPointF(30, y), QPointF(50, y));
      break;
    }
    case kCmdPaste: {
      p.setPen(QPen(ink, 3));
      p.setBrush(QColor(0xb5, 0x83, 0x4a));
      p.drawRoundedRect(QRectF(8, 8, 40, 50), 4, 4);
      p.setBrush(QColor(0x9a, 0xa3, 0xae));
      p.drawRoundedRect(QRectF(18, 3, 20, 10), 3, 3);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(28, 24, 30, 36));
      break;
    }
    case kCmdAbout: {
      p.setPen(QPen(QColor(0x10, 0x25, 0x50), 2));
      p.setBrush(QColor(0x2f, 0x6f, 0xe0));
      p.drawEllipse(QRectF(4, 4, 56, 56));
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(27, 12, 10, 10));
      p.drawRoundedRect(QRectF(27, 27, 10, 25), 3, 3);
      break;
    }
    default:
      break;
  }
}

// Draws `draw` from the design space onto `device`, `size` pixels square.
template <typename Draw>
void Paint(QPaintDevice& device, int size, Draw draw) {
  QPainter p(&device);
  p.setRenderHint(QPainter::Antialiasing);
  // The 64.0 keeps the division in floating point: size 16 gives 0.25, where the integers 16 / 64
  // would give 0 and collapse the picture.
  p.scale(size / 64.0, size / 64.0);
  draw(p);
}

template <typename Draw>
QIcon Render(Draw draw) {
  QIcon icon;
  for (int size : kSizes) {
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined; clearing it leaves the area around the shapes
    // see-through.
    pixmap.fill(Qt::transparent);
    Paint(pixmap, size, draw);
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Adds the pictures of the checked state, drawn by `draw`, to `icon`.
template <typename Draw>
void AddOnState(QIcon& icon, Draw draw) {
  for (int size : kSizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    Paint(pixmap, size, draw);
    icon.addPixmap(pixmap, QIcon::Normal, QIcon::On);
  }
}

// Must list the same commands as the cases of DrawTool. One missing here gets a null icon although
// it can be drawn; one listed here without a case there gets a fully transparent picture.
bool HasToolIcon(int commandId) {
  switch (commandId) {
    case kCmdCache: case kCmdOffline: case kCmdUpstream: case kCmdProxy:
    case kCmdCut: case kCmdCopy: case kCmdPaste: case kCmdAbout:
      return true;
    default:
      return false;
  }
}

}  // namespace

QIcon ShellIcons::StateIcon(int iconId) {
  static QHash<int, QIcon> built;
  switch (iconId) {
    case kIconOnlineNoCache: case kIconOfflineNoCache: case kIconOfflineCache:
    case kIconApplication: case kIconStopped:
      break;
    default:
      // Replaced before the lookup, so unknown ids share the application symbol's entry and do not
      // add entries of their own.
      iconId = kIconApplication;
  }
  auto it = built.find(iconId);
  if (it == built.end()) it = built.insert(iconId, Render([iconId](QPainter& p) { DrawState(p, iconId); }));
  return *it;
}

QIcon ShellIcons::ApplicationIcon() { return StateIcon(kIconApplication); }

QImage ShellIcons::ApplicationImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  Paint(image, size, [](QPainter& p) { DrawState(p, kIconApplication); });
  return image;
}

QIcon ShellIcons::ToolIcon(int commandId) { return ToolIcon(commandId, QGuiApplication::palette()); }

QIcon ShellIcons::ToolIcon(int commandId, const QPalette& palette) {
  if (!HasToolIcon(commandId)) return QIcon();
  // One set of pictures per command and colours of the palette.
  static QHash<QString, QIcon> built;
  const QColor ink = InkFor(palette);
  const QString key = QStringLiteral("%1/%2/%3")
                          .arg(commandId)
                          .arg(ink.rgba())
                          .arg(palette.color(QPalette::Highlight).rgba());
  auto it = built.find(key);
  if (it == built.end()) {
    QIcon icon = Render([commandId, ink](QPainter& p) { DrawTool(p, commandId, ink); });
    if (IsSwitch(commandId))
      AddOnState(icon, [commandId, ink, palette](QPainter& p) {
        DrawPressedPlate(p, palette);
        DrawTool(p, commandId, ink);
      });
    it = built.insert(key, icon);
  }
  return *it;
}

}  // namespace korvane
