// Draws the two images embedded in the window-mode module: the 64 x 64
// satellite logo (also the window icon) and the 720 x 540 data-flow chart.
// Run at build time:  drawimages <ntrip-logo.png> <zebflowchart.png>
// The images are drawn here rather than kept as binaries so that they can be
// changed by editing this file.

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kLogoSize = 64;      // [px]
constexpr int kChartWidth = 720;   // [px]
constexpr int kChartHeight = 540;  // [px]

const QColor kInk(0x20, 0x2a, 0x38);
const QColor kPanel(0x2f, 0x5f, 0xb3);
const QColor kPanelLine(0xa8, 0xc4, 0xf0);
const QColor kBody(0xd9, 0xa4, 0x41);
const QColor kSignal(0xd0, 0x3c, 0x2c);

// ---- logo ------------------------------------------------------------------

QImage drawLogo() {
  QImage image(kLogoSize, kLogoSize, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  // Signal arcs towards the lower left, as if the satellite transmits to Earth.
  p.setPen(QPen(kSignal, 2.4, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) {
    const double r = 9.0 + 6.0 * i;
    p.drawArc(QRectF(2 - r, 62 - r, 2 * r, 2 * r), 5 * 16, 80 * 16);
  }

  // The satellite itself, tilted by 45 degrees around the centre of its body.
  p.translate(38, 26);
  p.rotate(-45);
  p.setPen(QPen(kInk, 1.2));

  // Solar panels with their cell grid on both sides of the body.
  for (int side : {-1, 1}) {
    const QRectF panel(side < 0 ? -27 : 9, -6, 18, 12);
    p.setBrush(kPanel);
    p.drawRect(panel);
    p.setPen(QPen(kPanelLine, 0.8));
    for (int k = 1; k < 3; ++k)
      p.drawLine(QPointF(panel.left() + k * 6, panel.top() + 1),
                 QPointF(panel.left() + k * 6, panel.bottom() - 1));
    p.drawLine(QPointF(panel.left() + 1, 0), QPointF(panel.right() - 1, 0));
    p.setPen(QPen(kInk, 1.2));
    // Boom between panel and body.
    p.drawLine(QPointF(side * 6, 0), QPointF(side * 9, 0));
  }

  // Body.
  p.setBrush(kBody);
  p.drawRoundedRect(QRectF(-6, -7, 12, 14), 2, 2);

  // Antenna dish below the body, facing the signal arcs.
  p.setBrush(QColor(0xee, 0xee, 0xee));
  QPainterPath dish;
  dish.moveTo(-6, 11);
  dish.quadTo(0, 18, 6, 11);
  dish.closeSubpath();
  p.drawLine(QPointF(0, 7), QPointF(0, 11));
  p.drawPath(dish);
  return image;
}

// ---- flow chart ------------------------------------------------------------

struct Box {
  QRectF rect;
  QStringList lines;
  QColor fill;
};

void drawBox(QPainter& p, const Box& box, const QFont& font) {
  p.setPen(QPen(kInk, 1.4));
  p.setBrush(box.fill);
  p.drawRoundedRect(box.rect, 8, 8);
  p.setFont(font);
  const QFontMetrics fm(font);
  const double lineHeight = fm.height();
  double y = box.rect.center().y() - lineHeight * box.lines.size() / 2.0 + fm.ascent();
  for (const QString& line : box.lines) {
    const double w = fm.horizontalAdvance(line);
    p.drawText(QPointF(box.rect.center().x() - w / 2.0, y), line);
    y += lineHeight;
  }
}

// Socket end markers: filled circle = listening (server) end, open circle =
// connecting (client) end.
enum class End { none, server, client };

void drawEnd(QPainter& p, const QPointF& at, End end) {
  if (end == End::none) return;
  p.setPen(QPen(kInk, 1.4));
  p.setBrush(end == End::server ? QBrush(kInk) : QBrush(Qt::white));
  p.drawEllipse(at, 4.5, 4.5);
}

// A proxy may stand on this connection: a small diamond with "P".
void drawProxy(QPainter& p, const QPointF& at, const QFont& font) {
  QPolygonF diamond;
  diamond << at + QPointF(0, -9) << at + QPointF(9, 0) << at + QPointF(0, 9) << at + QPointF(-9, 0);
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(QColor(0xff, 0xf1, 0xa8));
  p.drawPolygon(diamond);
  QFont f = font;
  f.setBold(true);
  p.setFont(f);
  const QFontMetrics fm(f);
  p.drawText(QPointF(at.x() - fm.horizontalAdvance(QStringLiteral("P")) / 2.0,
                     at.y() + fm.ascent() / 2.0 - 1),
             QStringLiteral("P"));
}

// An arrow from a to b, the data direction; the socket roles at both ends.
void drawFlow(QPainter& p, const QPointF& a, const QPointF& b, End atA, End atB) {
  const QLineF line(a, b);
  const double len = line.length();
  const QPointF unit = (b - a) / len;
  const QPointF normal(-unit.y(), unit.x());
  const QPointF tip = b - unit * 6.0;  // leave room for the end marker
  p.setPen(QPen(kInk, 1.6));
  p.drawLine(a, tip);
  QPolygonF head;
  head << tip << tip - unit * 11.0 + normal * 5.0 << tip - unit * 11.0 - normal * 5.0;
  p.setBrush(kInk);
  p.drawPolygon(head);
  drawEnd(p, a, atA);
  drawEnd(p, b, atB);
}

void drawLabel(QPainter& p, const QPointF& topLeft, const QStringList& lines, const QFont& font,
               const QColor& colour = kInk) {
  p.setFont(font);
  p.setPen(colour);
  const QFontMetrics fm(font);
  double y = topLeft.y() + fm.ascent();
  for (const QString& line : lines) {
    p.drawText(QPointF(topLeft.x(), y), line);
    y += fm.height();
  }
}

QImage drawFlowchart() {
  QImage image(kChartWidth, kChartHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  QFont title(QStringLiteral("DejaVu Sans"));
  title.setPixelSize(19);
  title.setBold(true);
  QFont boxFont(QStringLiteral("DejaVu Sans"));
  boxFont.setPixelSize(13);
  boxFont.setBold(true);
  QFont small(QStringLiteral("DejaVu Sans"));
  small.setPixelSize(11);

  // Title.
  p.setFont(title);
  p.setPen(kInk);
  const QString heading = QStringLiteral("Flow Chart: Real-time Clock and Orbit Corrections");
  p.drawText(QPointF((kChartWidth - QFontMetrics(title).horizontalAdvance(heading)) / 2.0, 34),
             heading);
  p.setPen(QPen(QColor(0xb0, 0xb8, 0xc4), 1));
  p.drawLine(QPointF(20, 46), QPointF(kChartWidth - 20, 46));

  const QColor station(0xe4, 0xee, 0xfa), caster(0xd6, 0xea, 0xd8), client(0xf3, 0xe6, 0xf7),
      engine(0xfd, 0xe9, 0xd6), zeb(0xff, 0xd9, 0x8a), files(0xee, 0xee, 0xee);

  const Box stations[] = {
      {QRectF(20, 70, 160, 34), {QStringLiteral("Reference station")}, station},
      {QRectF(20, 118, 160, 34), {QStringLiteral("Reference station")}, station},
      {QRectF(20, 166, 160, 34), {QStringLiteral("Reference station")}, station},
  };
  const Box casterBox{QRectF(290, 70, 150, 130),
                      {QStringLiteral("NTRIP"), QStringLiteral("Caster")}, caster};
  const Box kodalBox{QRectF(290, 262, 150, 56), {QStringLiteral("Kodal"), QStringLiteral("client")},
                     client};
  const Box engineBox{QRectF(290, 392, 150, 56),
                      {QStringLiteral("Real-time"), QStringLiteral("GNSS engine")}, engine};
  const Box ultraBox{QRectF(20, 392, 150, 56),
                     {QStringLiteral("Ultra-rapid"), QStringLiteral("clocks & orbits")}, files};
  const Box zebBox{QRectF(545, 262, 150, 108),
                   {QStringLiteral("ZEB"), QStringLiteral("Zebster"), QStringLiteral("encoder")}, zeb};
  const Box outBox{QRectF(545, 418, 150, 46),
                   {QStringLiteral("Clock RINEX &"), QStringLiteral("SP3 orbit files")}, files};

  // Connections first, so that boxes and markers sit on top of the lines.
  // Reference stations upload observations to the caster.
  for (const Box& s : stations)
    drawFlow(p, QPointF(s.rect.right(), s.rect.center().y()),
             QPointF(casterBox.rect.left(), s.rect.center().y()), End::client, End::server);
  drawLabel(p, QPointF(190, 206), {QStringLiteral("Observations"), QStringLiteral("(NTRIP upload)")},
            small);

  // The client takes observations and broadcast ephemeris from the caster.
  drawFlow(p, QPointF(365, casterBox.rect.bottom()), QPointF(365, kodalBox.rect.top()), End::server,
           End::client);
  drawLabel(p, QPointF(381, 212),
            {QStringLiteral("Observations &"), QStringLiteral("broadcast ephemeris")}, small);
  drawProxy(p, QPointF(365, 231), small);

  // Synchronised observations to the real-time engine.
  drawFlow(p, QPointF(365, kodalBox.rect.bottom()), QPointF(365, engineBox.rect.top()), End::server,
           End::client);
  drawLabel(p, QPointF(373, 334), {QStringLiteral("Synchronized"), QStringLiteral("observations")},
            small);

  // Ultra-rapid clock and orbit files read by the engine.
  drawFlow(p, QPointF(ultraBox.rect.right(), 420), QPointF(engineBox.rect.left(), 420), End::none,
           End::none);
  drawLabel(p, QPointF(180, 426), {QStringLiteral("files")}, small);

  // RINEX navigation ephemeris from the client to ZEB; ZEB connects.
  drawFlow(p, QPointF(kodalBox.rect.right(), 290), QPointF(zebBox.rect.left(), 290), End::server,
           End::client);
  drawLabel(p, QPointF(450, 252), {QStringLiteral("RINEX Version 3"), QStringLiteral("navigation")},
            small);
  drawProxy(p, QPointF(492, 290), small);

  // Clocks and orbits in SP3 form from the engine to ZEB; ZEB listens.
  drawFlow(p, QPointF(engineBox.rect.right(), 420), QPointF(zebBox.rect.left() + 30, zebBox.rect.bottom()),
           End::client, End::server);
  drawLabel(p, QPointF(448, 424), {QStringLiteral("Clocks & orbits"), QStringLiteral("(SP3, IGS05)")},
            small);

  // Ephemeris corrections from ZEB to the caster; ZEB connects.
  drawFlow(p, QPointF(zebBox.rect.center().x(), zebBox.rect.top()),
           QPointF(casterBox.rect.right(), 135), End::client, End::server);
  drawLabel(p, QPointF(520, 72),
            {QStringLiteral("Ephemeris corrections"), QStringLiteral("RTCM Version 3"),
             QStringLiteral("(4056 GPS, 4057 GLONASS)")},
            small);
  drawProxy(p, QPointF(530, 198.5), small);

  // Result files written by ZEB.
  drawFlow(p, QPointF(zebBox.rect.center().x() + 30, zebBox.rect.bottom()),
           QPointF(zebBox.rect.center().x() + 30, outBox.rect.top()), End::none, End::none);

  for (const Box& s : stations) drawBox(p, s, boxFont);
  for (const Box* b : {&casterBox, &kodalBox, &engineBox, &ultraBox, &zebBox, &outBox})
    drawBox(p, *b, boxFont);

  // Re-draw the markers that the boxes' borders cover.
  for (const Box& s : stations) {
    drawEnd(p, QPointF(s.rect.right(), s.rect.center().y()), End::client);
    drawEnd(p, QPointF(casterBox.rect.left(), s.rect.center().y()), End::server);
  }
  drawEnd(p, QPointF(365, casterBox.rect.bottom()), End::server);
  drawEnd(p, QPointF(365, kodalBox.rect.top()), End::client);
  drawEnd(p, QPointF(365, kodalBox.rect.bottom()), End::server);
  drawEnd(p, QPointF(365, engineBox.rect.top()), End::client);
  drawEnd(p, QPointF(kodalBox.rect.right(), 290), End::server);
  drawEnd(p, QPointF(zebBox.rect.left(), 290), End::client);
  drawEnd(p, QPointF(engineBox.rect.right(), 420), End::client);
  drawEnd(p, QPointF(zebBox.rect.left() + 30, zebBox.rect.bottom()), End::server);
  drawEnd(p, QPointF(zebBox.rect.center().x(), zebBox.rect.top()), End::client);
  drawEnd(p, QPointF(casterBox.rect.right(), 135), End::server);

  // Legend.
  const double ly = 482;
  p.setPen(QPen(QColor(0xb0, 0xb8, 0xc4), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(20, ly - 8, 430, 30));
  drawEnd(p, QPointF(34, ly + 7), End::server);
  drawLabel(p, QPointF(44, ly), {QStringLiteral("listening end (server)")}, small);
  drawEnd(p, QPointF(194, ly + 7), End::client);
  drawLabel(p, QPointF(204, ly), {QStringLiteral("connecting end (client)")}, small);
  drawProxy(p, QPointF(366, ly + 7), small);
  drawLabel(p, QPointF(380, ly), {QStringLiteral("proxy")}, small);

  // Footer.
  QFont footer(QStringLiteral("DejaVu Sans"));
  footer.setPixelSize(12);
  const QString text = QStringLiteral("Zebster (ZEB) Version 1.0, December 2008");
  p.setPen(QPen(QColor(0xb0, 0xb8, 0xc4), 1));
  p.drawLine(QPointF(20, 516), QPointF(kChartWidth - 20, 516));
  drawLabel(p, QPointF(kChartWidth - 20 - QFontMetrics(footer).horizontalAdvance(text), 520), {text},
            footer);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: drawimages <logo.png> <flowchart.png>\n");
    return 2;
  }
  QGuiApplication app(argc, argv);  // fonts need it; run with QT_QPA_PLATFORM=offscreen
  const bool ok = drawLogo().save(QString::fromLocal8Bit(argv[1]), "PNG") &&
                  drawFlowchart().save(QString::fromLocal8Bit(argv[2]), "PNG");
  if (!ok) std::fprintf(stderr, "drawimages: cannot write the images\n");
  return ok ? 0 : 1;
}
