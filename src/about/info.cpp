/*
 * Builds the about box as a fixed-size white dialog whose labels come from a constant table of
 * names, rectangles, texts, fonts and colours, plus a version line inside a group box and a
 * picture painted at run time. The picture is drawn in layers on an RGB image: gradient sky,
 * seeded stars, the Earth's limb, the tether, then two boxes with cells and antennas. It is
 * converted to greyscale at the end. ShowInfo looks the dialog up among the owner's direct
 * children and creates and centres one only when none is found.
 */
#include "info.h"

#include "layout_fonts.h"

#include <QGroupBox>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>

#include <array>
#include <random>

namespace quorvel {
namespace {

// The picture sits at x 344 and is 300 wide, ending at 644, inside the 651-pixel width; its 207
// height fits within the 300.
constexpr QSize ClientSize(651, 300);
constexpr QSize PictureSize(300, 207);

// Shown by Label11, whose 633 x 84 box and word wrap let it run over several lines.
constexpr char Disclaimer[] =
    "THE SOFTWARE IS PROVIDED \"AS IS\" AND THE AUTHOR DISCLAIMS ALL WARRANTIES WITH REGARD TO "
    "THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS. IN NO EVENT "
    "SHALL THE AUTHOR BE LIABLE FOR ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR "
    "ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION OF "
    "CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN CONNECTION WITH THE USE "
    "OR PERFORMANCE OF THIS SOFTWARE.";

// Family, size and bold go to LayoutFont; underline is set on the result afterwards.
struct FontLook {
    const char* family;
    qreal points;
    bool bold;
    bool underline;
};

constexpr FontLook Plain{"MS Sans Serif", 8.25, false, false};
constexpr FontLook Link{"MS Sans Serif", 8.25, false, true};

// One row per label: the name becomes the object name and the geometry is relative to the parent.
struct LabelLook {
    const char* name;
    QRect geometry;
    const char* text;
    FontLook font;
    QRgb colour;
};

constexpr QRgb Black = qRgb(0, 0, 0);
constexpr QRgb LinkBlue = qRgb(0, 0, 255);

// The labels directly on the window; Label2 sits in Frame1 and is made with it.
constexpr std::array Labels{
    LabelLook{
        "Label1", {8, 8, 329, 25}, "Quorvel", {"MS Sans Serif", 13.5, true, false}, qRgb(0, 64, 0)},
    LabelLook{
        "Label3", {8, 40, 217, 17}, "\u00A9 2018\u20132026 QZ7VX and contributors", Plain, Black},
    LabelLook{"Label8", {8, 56, 49, 17}, "QZ7VX", {"MS Sans Serif", 8.25, true, false}, Black},
    LabelLook{"Label6", {8, 128, 57, 17}, "Homepage:", Plain, Black},
    LabelLook{"Label4", {72, 128, 121, 17}, "quorvel.example.org", Link, LinkBlue},
    LabelLook{"Label7", {8, 152, 41, 17}, "e-mail:", Plain, Black},
    LabelLook{"Label5", {72, 152, 121, 17}, "qz7vx@example.org", Link, LinkBlue},
    LabelLook{"Label11",
              {8, 216, 633, 84},
              Disclaimer,
              {"Arial", 8.25, false, false},
              qRgb(128, 128, 128)},
};

QFont Font(const FontLook& look) {
    QFont font = LayoutFont(QString::fromLatin1(look.family), look.points, look.bold);
    font.setUnderline(look.underline);
    return font;
}

// The parent takes ownership of the label. The colour is set through the WindowText role of the
// label's own palette, and word wrap is on for every label.
QLabel* MakeLabel(QWidget* parent, const LabelLook& look) {
    auto* label = new QLabel(QString::fromUtf8(look.text), parent);
    label->setObjectName(QString::fromLatin1(look.name));
    label->setGeometry(look.geometry);
    label->setFont(Font(look.font));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(look.colour));
    label->setPalette(palette);
    return label;
}

// Corner points of a box seen from the front, a little from above and from the right.
struct BoxFaces {
    QPolygonF front, top, side;
};

// The depth vector points up and right; for size 66 it is (29.7, -19.8). The top face runs back
// from the front's top edge and the side face from its right edge.
BoxFaces Box(QPointF topLeft, qreal size) {
    const QPointF depth(size * 0.45, -size * 0.3);
    const QPointF right(size, 0), down(0, size);
    return {
        QPolygonF({topLeft, topLeft + right, topLeft + right + down, topLeft + down}),
        QPolygonF({topLeft, topLeft + right, topLeft + right + depth, topLeft + depth}),
        QPolygonF({topLeft + right, topLeft + right + depth, topLeft + right + depth + down,
                   topLeft + right + down}),
    };
}

// The part of a parallelogram face (corners 0, 1, 3 span it) at unit coordinates `part`.
QPolygonF FacePart(const QPolygonF& face, QRectF part) {
    // Points are corner 0 plus u times edge 0 to 1 plus v times edge 0 to 3, so the unit square
    // maps onto the whole face.
    const QPointF across = face[1] - face[0];
    const QPointF along = face[3] - face[0];
    const auto at = [&](qreal u, qreal v) { return face[0] + across * u + along * v; };
    return QPolygonF({at(part.left(), part.top()), at(part.right(), part.top()),
                      at(part.right(), part.bottom()), at(part.left(), part.bottom())});
}

// Solar cells in a 2 x 2 grid, as on the faces of a small cube satellite.
void PaintCells(QPainter& painter, const QPolygonF& face, QColor cell) {
    painter.setBrush(cell);
    // Cells span 0.08 to 0.46 and 0.54 to 0.92, leaving a 0.08 gap at the margins and between the
    // cells.
    for (const qreal u : {0.08, 0.54}) {
        for (const qreal v : {0.08, 0.54}) {
            painter.drawPolygon(FacePart(face, QRectF(u, v, 0.38, 0.38)));
        }
    }
}

void PaintUnit(QPainter& painter, QPointF topLeft, qreal size) {
    const BoxFaces faces = Box(topLeft, size);
    painter.setPen(QPen(QColor(30, 30, 30), 1));
    painter.setBrush(QColor(200, 200, 200));
    painter.drawPolygon(faces.front);
    painter.setBrush(QColor(235, 235, 235));
    painter.drawPolygon(faces.top);
    painter.setBrush(QColor(150, 150, 150));
    painter.drawPolygon(faces.side);
    // Without the pen, the cells are drawn with no outline over the outlined faces.
    painter.setPen(Qt::NoPen);
    PaintCells(painter, faces.front, QColor(55, 55, 60));
    PaintCells(painter, faces.side, QColor(35, 35, 40));
    // Whip antennas from two corners of the top.
    painter.setPen(QPen(QColor(220, 220, 220), 1.2));
    // top[0] is the front's top-left corner and top[2] is the top face's back-right corner.
    painter.drawLine(faces.top[0], faces.top[0] + QPointF(-size * 0.35, -size * 0.4));
    painter.drawLine(faces.top[2], faces.top[2] + QPointF(size * 0.3, -size * 0.45));
}

} // namespace

QString VersionLine() {
    return QStringLiteral("Version ") + QLatin1String(ProgramVersion) + QStringLiteral("    (") +
           QLatin1String(ProgramDate) + QLatin1Char(')');
}

QImage SatellitePicture() {
    // Painted in colour and converted to greyscale only at the end.
    QImage picture(PictureSize, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient space(0, 0, 0, PictureSize.height());
    space.setColorAt(0, QColor(8, 8, 8));
    space.setColorAt(1, QColor(40, 40, 40));
    painter.fillRect(picture.rect(), space);

    // The fixed seed gives the same stars on every call; y stays within 0 to 150, above most of
    // the limb.
    std::minstd_rand stars(2018); // the same sky every time
    std::uniform_int_distribution<int> x(0, PictureSize.width() - 1), y(0, 150), grey(90, 255);
    for (int i = 0; i < 70; ++i) {
        const int level = grey(stars);
        picture.setPixel(x(stars), y(stars), qRgb(level, level, level));
    }

    // The Earth's limb below the pair.
    QRadialGradient earth(150, 560, 420);
    // Below stop 0.88 the first colour fills the disc. Its solid grey begins about 560 - 0.88 *
    // 420, roughly y 190, and fades out towards the circle's top at y 140.
    earth.setColorAt(0.88, QColor(150, 150, 150));
    earth.setColorAt(0.97, QColor(95, 95, 95));
    earth.setColorAt(1.0, QColor(40, 40, 40, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(earth);
    painter.drawEllipse(QPointF(150, 560), 420, 420);

    // The tether from the mother unit to the daughter unit, drawn first so the units cover
    // its ends.
    QPainterPath tether(QPointF(115, 100));
    tether.cubicTo(QPointF(150, 80), QPointF(175, 130), QPointF(212, 112));
    painter.setPen(QPen(QColor(210, 210, 210), 1.3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tether);

    PaintUnit(painter, QPointF(42, 72), 66);  // mother
    PaintUnit(painter, QPointF(212, 96), 44); // daughter
    painter.end();
    return picture.convertToFormat(QImage::Format_Grayscale8);
}

Info::Info(QWidget* parent) : QDialog(parent) {
    // Must come before any font is built, here and in MakeLabel.
    RegisterFontSubstitutes();
    setWindowTitle(QStringLiteral("Info"));
    setFixedSize(ClientSize);
    setFont(Font(Plain));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // Without this, the white Window colour set in the palette would not be painted.
    setAutoFillBackground(true);

    for (const LabelLook& look : Labels) {
        MakeLabel(this, look);
    }

    auto* frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setGeometry(8, 80, 209, 41);
    // Made with an empty text and filled from VersionLine, which is built at run time and cannot
    // sit in a constant table.
    QLabel* version = MakeLabel(frame, {"Label2", {8, 16, 193, 17}, "", Plain, Black});
    version->setText(VersionLine());
    version->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(QRect(QPoint(344, 0), PictureSize));
    image->setPixmap(QPixmap::fromImage(SatellitePicture()));
}

Info* ShowInfo(QWidget* owner) {
    // Only direct children are searched, so the Info made below with owner as parent is the one
    // found on later calls.
    auto* info = owner->findChild<Info*>(QString(), Qt::FindDirectChildrenOnly);
    if (info == nullptr) {
        info = new Info(owner);
        const QRect screen = owner->screen()->availableGeometry();
        // Centring happens only at creation, so a dialog the user moved keeps its place when shown
        // again.
        info->move(screen.center() - info->rect().center());
    }
    info->show();
    info->raise();
    info->activateWindow();
    return info;
}

} // namespace quorvel
