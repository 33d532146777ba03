#include "form1.h"

#include "accessibility.h"
#include "channel_rows.h"
#include "chart_control.h"
#include "decoder.h"
#include "layout_fonts.h"
#include "line_marks.h"
#include "number_text.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <string_view>
#include <utility>

namespace quorvel {
namespace {

constexpr QSize ClientSize(665, 545);

constexpr QRgb InputBackground = qRgb(240, 240, 240);
constexpr QRgb BoxBackground = qRgb(255, 255, 255);
constexpr QRgb SelectedBoxBackground = qRgb(255, 255, 192);
constexpr QRgb StatusText = qRgb(128, 128, 128);

constexpr double SmallPoints = 8.25;
constexpr double WindowPoints = 9.75;
constexpr double InputPoints = 9.0;

/// The channel selected after every edit: GPS Data Y.
constexpr int ChannelAfterEdit = 5;

constexpr QSize OptionSize(121, 17);
constexpr int ValueBoxStretch = 86;
constexpr QSize ValueBoxSize(41, 19);
/// "#100 / 100", the counter's widest text, is 52 pixels wide in the substitute face, and the
/// 49-pixel counter keeps 45 for its text.
constexpr int CounterStretch = 80;
constexpr QSize UnitLabelSize(25, 17);

/// The time of the frame the counter shows, on the telemetry panel's caption row, right-aligned
/// above the third column: the panel shows that frame, and the bottom row has no room to spare.
constexpr QRect FrameTimeGeometry(224, 0, 417, 17);
/// The choice to chart against time, on the chart panel's caption row, at its right end.
constexpr QRect AgainstTimeGeometry(521, 0, 120, 16);

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void SetColour(QWidget* widget, QPalette::ColorRole role, QColor colour) {
    QPalette palette = widget->palette();
    if (palette.color(role) != colour) {
        palette.setColor(role, colour);
        widget->setPalette(palette);
    }
}

/// Read-only one-line box showing the start of its text.
void SetBoxText(QLineEdit* box, const QString& text) {
    if (box->text() != text) {
        box->setText(text);
        box->setCursorPosition(0);
    }
}

QLineEdit* BorderlessLine(QWidget* parent, const QString& name, const QRect& geometry) {
    auto* line = new QLineEdit(parent);
    line->setObjectName(name);
    line->setGeometry(geometry);
    line->setFont(LayoutFont("MS Sans Serif", SmallPoints));
    line->setFrame(false);
    line->setReadOnly(true);
    line->setFocusPolicy(Qt::NoFocus);
    SetColour(line, QPalette::Base, line->palette().color(QPalette::Button));
    return line;
}

} // namespace

Form1::Form1(QWidget* parent) : QMainWindow(parent) {
    RegisterFontSubstitutes();
    InstallAccessibleInterfaces();
    decimalSeparator_ = QLocale().decimalPoint().toStdString();

    setObjectName("Form1");
    setWindowTitle("Quorvel (QZ7VX)");
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    buildControls();
    buildChannelRows();
    SetChannelCaptions();
    new LineMarks(text8_);
    SetUpAccessibility({.text8 = text8_,
                        .text7 = text7_,
                        .text2 = text2_,
                        .text3 = text3_,
                        .check1 = check1_,
                        .hScroll1 = hScroll1_,
                        .command1 = command1_,
                        .msChart1 = msChart1_,
                        .option1 = option1_,
                        .text1 = text1_},
                       this);

    // The window keeps the size of its contents, whatever is added above them.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    text8_->setFocus();
}

void Form1::buildControls() {
    client_ = new QWidget(this);
    client_->setObjectName("ClientArea");
    client_->setFixedSize(ClientSize);
    client_->setFont(LayoutFont("MS Sans Serif", WindowPoints, true));
    client_->setBackgroundRole(QPalette::Button);
    client_->setAutoFillBackground(true);
    setCentralWidget(client_);

    text8_ = new QPlainTextEdit(client_);
    text8_->setObjectName("Text8");
    text8_->setGeometry(8, 0, 649, 89);
    text8_->setFont(LayoutFont("Courier New", InputPoints));
    text8_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SetColour(text8_, QPalette::Base, InputBackground);
    // The document reports what changed before the box reports that something did.
    connect(text8_->document(), &QTextDocument::contentsChange, this, &Form1::onInputChanged);
    connect(text8_, &QPlainTextEdit::textChanged, this, &Form1::RefreshAfterDecode);

    frame2_ = new QGroupBox("Telemetry", client_);
    frame2_->setObjectName("Frame2");
    frame2_->setGeometry(8, 96, 649, 113);
    frame2_->setFont(LayoutFont("MS Sans Serif", SmallPoints, true));

    frame1_ = new QGroupBox(client_);
    frame1_->setObjectName("Frame1");
    frame1_->setGeometry(8, 216, 649, 289);

    msChart1_ = new ChartControl(frame1_);
    msChart1_->setObjectName("MSChart1");
    msChart1_->setGeometry(8, 16, 633, 265);
    msChart1_->setFont(LayoutFont("Arial", SmallPoints));
    msChart1_->setToolTip("graphical value");

    check1_ = new QCheckBox("Against &time", frame1_);
    check1_->setObjectName("Check1");
    check1_->setGeometry(AgainstTimeGeometry);
    check1_->setFont(LayoutFont("MS Sans Serif", SmallPoints));
    check1_->setLayoutDirection(Qt::RightToLeft);
    // Offered once a charted frame has a time.
    check1_->setEnabled(false);
    // Shown with the first chart: until the panel has a title its frame runs where the box sits.
    check1_->hide();
    connect(check1_, &QCheckBox::toggled, this, [this] {
        if (const std::optional<int> k = selectedChannel()) {
            DrawChannelChart(*k);
        }
    });

    command1_ = new QPushButton("S", client_);
    command1_->setObjectName("Command1");
    command1_->setGeometry(8, 512, 33, 17);
    command1_->setFont(LayoutFont("MS Sans Serif", SmallPoints));

    text7_ = BorderlessLine(client_, "Text7", QRect(48, 512, 473, 17));
    SetColour(text7_, QPalette::Text, StatusText);

    text2_ = BorderlessLine(client_, "Text2", QRect(528, 512, 49, 19));
    QFont counterFont = text2_->font();
    counterFont.setStretch(CounterStretch);
    text2_->setFont(counterFont);
    SetColour(text2_, QPalette::Text, text2_->palette().color(QPalette::WindowText));

    text3_ = BorderlessLine(frame2_, "Text3", FrameTimeGeometry);
    text3_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    hScroll1_ = new QScrollBar(Qt::Horizontal, client_);
    hScroll1_->setObjectName("HScroll1");
    hScroll1_->setGeometry(584, 512, 73, 25);
    hScroll1_->setRange(1, 1);
    hScroll1_->setPageStep(1);
    hScroll1_->setValue(1);
    hScroll1_->setEnabled(false);
    connect(hScroll1_, &QScrollBar::valueChanged, this, &Form1::onSliderChanged);
}

void Form1::buildChannelRows() {
    const QFont font = LayoutFont("MS Sans Serif", SmallPoints);
    // The widest value, "7546.16", needs a slightly narrower face than the substitute's to fit
    // the 41-pixel box inside its frame.
    QFont valueFont = font;
    valueFont.setStretch(ValueBoxStretch);
    for (const ChannelColumn& column : ChannelColumns) {
        QWidget* parent = column.inTelemetryPanel ? static_cast<QWidget*>(frame2_) : client_;
        for (std::size_t row = 0; row < ChannelRowTops.size(); ++row) {
            const int k = column.channels[row];
            if (k == NoChannel) {
                continue;
            }
            const auto index = static_cast<std::size_t>(k);
            const int top = ChannelRowTops[row];

            auto* option = new QRadioButton("Option1", parent);
            option->setObjectName(QString("Option1(%1)").arg(k));
            option->setGeometry(QRect(QPoint(column.optionX, top), OptionSize));
            option->setFont(font);
            option->setAutoExclusive(false);
            connect(option, &QRadioButton::clicked, this, [this, k] {
                option1_[static_cast<std::size_t>(k)]->setChecked(true);
                SelectChannel(k);
            });

            auto* box = new QLineEdit(parent);
            box->setObjectName(QString("Text1(%1)").arg(k));
            box->setGeometry(QRect(QPoint(column.valueBoxX, top), ValueBoxSize));
            box->setFont(valueFont);
            box->setReadOnly(true);
            box->setTextMargins(0, 0, 0, 0);
            SetColour(box, QPalette::Base, BoxBackground);

            auto* label = new QLabel(parent);
            label->setObjectName(QString("Label2(%1)").arg(k));
            label->setGeometry(QRect(QPoint(column.unitLabelX, top), UnitLabelSize));
            label->setFont(font);

            if (!column.inTelemetryPanel) {
                for (QWidget* widget : {static_cast<QWidget*>(option), static_cast<QWidget*>(box),
                                        static_cast<QWidget*>(label)}) {
                    widget->hide();
                }
            }
            option1_[index] = option;
            text1_[index] = box;
            label2_[index] = label;
        }
    }
}

void Form1::SetChannelCaptions() {
    for (std::size_t k = 0; k < ChannelMap.size(); ++k) {
        const Channel& channel = ChannelMap[k];
        if (channel.shown()) {
            option1_[k]->setText(ToQString(channel.caption));
            label2_[k]->setText(ToQString(channel.unit));
        }
    }
}

void Form1::ShowFrameValues(int n) {
    // The tables have no positions beyond their capacity; the slider never offers them.
    if (n < 1 || n > FrameTableCapacity) {
        return;
    }
    for (int k = 0; k < ChannelCount; ++k) {
        const Channel& channel = ChannelMap[static_cast<std::size_t>(k)];
        if (channel.shown()) {
            SetBoxText(text1_[static_cast<std::size_t>(k)],
                       QString::fromStdString(NumberText(telemetry_.channelValue(k, n),
                                                         channel.form, decimalSeparator_)));
        }
    }
}

void Form1::onSliderChanged(int position) {
    showCounter();
    if (position > 0) {
        ShowFrameValues(position);
    }
}

void Form1::showCounter() {
    const int n = hScroll1_->value();
    SetBoxText(text2_, QString("#%1 / %2").arg(n).arg(hScroll1_->maximum()));

    QString received;
    const std::optional<int> k = selectedChannel();
    if (k && n >= 1 && n <= hScroll1_->maximum()) {
        const FrameType kind = ChannelMap[static_cast<std::size_t>(*k)].kind;
        if (const std::optional<ReceptionTime>& time = telemetry_.table(kind).time(n)) {
            received = QString("Frame %1 received %2").arg(n).arg(ToQString(TimeText(*time)));
            if (time->kind == ReceptionTime::Kind::Offset) {
                received += " into the recording";
            }
        }
    }
    SetBoxText(text3_, received);
}

std::optional<int> Form1::selectedChannel() const {
    for (std::size_t k = 0; k < option1_.size(); ++k) {
        if (option1_[k]->isChecked()) {
            return static_cast<int>(k);
        }
    }
    return std::nullopt;
}

void Form1::setSliderMaximum(int maximum) {
    // Qt's scroll bar lowers its minimum when the maximum goes below it; the minimum of 1 is
    // restored as soon as there are frames again. A range change that moves the position runs
    // the change handling before setRange returns.
    hScroll1_->setRange(maximum >= 1 ? 1 : maximum, maximum);
}

void Form1::SelectChannel(int k) {
    const std::optional<Channel> channel = ChannelAt(k);
    if (!channel) {
        return;
    }
    for (std::size_t i = 0; i < text1_.size(); ++i) {
        SetColour(text1_[i], QPalette::Base,
                  static_cast<int>(i) == k ? SelectedBoxBackground : BoxBackground);
        if (static_cast<int>(i) != k) {
            option1_[i]->setChecked(false);
        }
    }
    setSliderMaximum(telemetry_.table(channel->kind).storedCount());
    showCounter();
    DrawChannelChart(k);
}

void Form1::DrawChannelChart(int k) {
    const std::optional<Channel> channel = ChannelAt(k);
    if (!channel) {
        return;
    }
    const QString caption = ToQString(channel->caption);
    const QString unit = ToQString(channel->unit);
    const QString header = ToQString(SatelliteHeaderText(telemetry_.header));
    frame1_->setTitle(unit.isEmpty() ? caption + " - " + header
                                     : caption + " [" + unit + "] - " + header);

    const FrameTable& table = telemetry_.table(channel->kind);
    msChart1_->setValueFormat(channel->form, unit);
    msChart1_->setRowCount(table.storedCount());
    const int rows = msChart1_->rowCount();
    for (int i = 1; i <= rows; ++i) {
        msChart1_->setRow(i);
        msChart1_->setColumn(1);
        msChart1_->setData(telemetry_.channelValue(k, i));
        msChart1_->setRowLabel(QString::number(i));
        msChart1_->setRowTime(table.time(i));
    }
    // The choice stays the user's; it is offered where the frames have times to chart against.
    check1_->setEnabled(msChart1_->hasRowTimes());
    check1_->show();
    msChart1_->setAgainstTime(check1_->isChecked());
    msChart1_->draw();
    const QList<QPointF> points = msChart1_->points();
    const QString last =
        points.isEmpty()
            ? QString()
            : QString::fromStdString(GeneralNumberText(points.last().y(), decimalSeparator_));
    msChart1_->setAccessibleDescription(ChartAccessibleDescription(
        k, header, static_cast<int>(points.size()), last, msChart1_->runsAgainstTime()));
}

void Form1::onInputChanged(int position, int /*charsRemoved*/, int charsAdded) {
    // The blocks from the one holding the edit's start to the one holding the end of what it
    // added are new; those before and after are as they were, and the document grew by as many
    // blocks as were added less those removed. A report that does not fit what is kept has
    // everything read again.
    const QTextDocument* document = text8_->document();
    QTextBlock first = document->findBlock(position);
    QTextBlock last = document->findBlock(position + charsAdded);
    if (!last.isValid()) {
        last = document->lastBlock();
    }
    const auto blocks = static_cast<std::size_t>(document->blockCount());
    auto from = static_cast<std::size_t>(first.blockNumber());
    auto added = static_cast<std::size_t>(last.blockNumber()) - from + 1;
    auto removed = added + inputLines_.blockCount() - blocks;
    if (!first.isValid() || last.blockNumber() < first.blockNumber() ||
        added + inputLines_.blockCount() < blocks || from + removed > inputLines_.blockCount()) {
        first = document->firstBlock();
        from = 0;
        added = blocks;
        removed = inputLines_.blockCount();
    }
    QString text;
    QTextBlock block = first;
    inputLines_.replace(from, removed, added, [&text, &block](std::size_t) {
        text = block.text();
        block = block.next();
        return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<std::size_t>(text.size()));
    });
}

void Form1::RefreshAfterDecode() {
    // At the last frame, or with none to show, the panel follows the newest frame; anywhere
    // else the slider stays where the user put it.
    const bool atNewest = hScroll1_->value() >= hScroll1_->maximum();
    inputLines_.decodeInto(telemetry_);

    hScroll1_->setEnabled(true);
    if (hScroll1_->value() > 0) {
        ShowFrameValues(hScroll1_->value());
    }
    option1_[ChannelAfterEdit]->setChecked(true);
    SelectChannel(ChannelAfterEdit);
    if (atNewest) {
        hScroll1_->setValue(hScroll1_->maximum());
    }
    // The status line keeps its latest message, a saved file say, until there is news: an edit
    // only writes it when the overflow notice changes.
    if (std::string notice = OverflowNotice(telemetry_); notice != overflowNotice_) {
        overflowNotice_ = std::move(notice);
        SetBoxText(text7_, QString::fromStdString(overflowNotice_));
    }
}

} // namespace quorvel
