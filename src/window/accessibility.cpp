#include "accessibility.h"

#include "channel_rows.h"
#include "chart_control.h"

#include <QAccessibleWidget>
#include <QCheckBox>
#include <QFocusFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

/// Words that tell apart value boxes sharing a caption: one for each field of a record.
constexpr std::array<std::string_view, FieldsPerRecord> FieldOrdinals{"first", "second", "third",
                                                                      "fourth"};

/// The channel's caption, followed by which field it is when another shown channel has the
/// same caption.
QString DistinguishedCaption(int k) {
    const Channel& channel = ChannelMap[static_cast<std::size_t>(k)];
    int sharing = 0;
    int position = 0;
    for (int i = 0; i < ChannelCount; ++i) {
        const Channel& other = ChannelMap[static_cast<std::size_t>(i)];
        if (other.shown() && other.caption == channel.caption) {
            if (i < k) {
                ++position;
            }
            ++sharing;
        }
    }
    QString caption = QString::fromUtf8(channel.caption);
    if (sharing > 1 && position < static_cast<int>(FieldOrdinals.size())) {
        caption +=
            ", " + QString::fromUtf8(FieldOrdinals[static_cast<std::size_t>(position)]) + " field";
    }
    return caption;
}

/// A radio button read as one also when the window, not the toolkit, keeps its group exclusive:
/// the toolkit would report the channel buttons as check boxes, though exactly one channel is
/// ever selected. The reading is made when the button is, before it is told who keeps it
/// exclusive, so every radio button gets it.
class RadioButtonAccessible : public QAccessibleWidget {
public:
    explicit RadioButtonAccessible(QRadioButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton) {
        addControllingSignal("clicked(bool)");
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return button()->text().remove('&');
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction()) {
            button()->click();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

private:
    QRadioButton* button() const { return static_cast<QRadioButton*>(widget()); }
};

/// A label in a group box, read by its own text only: the toolkit would lend an empty unit
/// label the group box's title, and a listener would hear "Telemetry" after every value.
class GroupedLabelAccessible : public QAccessibleWidget {
public:
    explicit GroupedLabelAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return static_cast<QLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* WindowAccessibleInterface(const QString& /*className*/, QObject* object) {
    if (auto* button = qobject_cast<QRadioButton*>(object)) {
        return new RadioButtonAccessible(button);
    }
    if (auto* label = qobject_cast<QLabel*>(object);
        label && qobject_cast<QGroupBox*>(label->parentWidget())) {
        return new GroupedLabelAccessible(label);
    }
    return nullptr;
}

/// Arrow keys on the channel buttons move to the previous or next button in reading order,
/// wrapping round, and select it as a click does; only the selected button is a Tab stop, so
/// Tab leaves the buttons at once. The frame slider gets a visible focus frame, which the
/// style does not draw for a scroll bar, and Left and Right step backwards and forwards: a
/// scroll bar's own key handling swaps them.
class KeyboardNavigation : public QObject {
public:
    KeyboardNavigation(std::vector<QRadioButton*> buttons, QScrollBar* slider, QObject* parent)
        : QObject(parent), buttons_(std::move(buttons)), slider_(slider),
          sliderFocusFrame_(new QFocusFrame(slider->parentWidget())) {
        sliderFocusFrame_->hide();
        slider_->installEventFilter(this);
        for (QRadioButton* button : buttons_) {
            button->installEventFilter(this);
            connect(button, &QAbstractButton::toggled, this, [this, button](bool checked) {
                if (checked) {
                    makeTabStop(button);
                }
            });
        }
        if (!buttons_.empty()) {
            makeTabStop(buttons_.front());
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == slider_) {
            return filterSliderEvent(event);
        }
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* keyEvent = static_cast<const QKeyEvent*>(event);
        int step = 0;
        switch (keyEvent->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
            step = -1;
            break;
        case Qt::Key_Down:
        case Qt::Key_Right:
            step = 1;
            break;
        default:
            return false;
        }
        const auto from = std::find(buttons_.begin(), buttons_.end(), watched);
        if (from == buttons_.end()) {
            return false;
        }
        const auto count = static_cast<std::ptrdiff_t>(buttons_.size());
        const std::ptrdiff_t to = ((from - buttons_.begin()) + step + count) % count;
        QRadioButton* next = buttons_[static_cast<std::size_t>(to)];
        next->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        next->click();
        return true;
    }

private:
    bool filterSliderEvent(QEvent* event) {
        switch (event->type()) {
        case QEvent::FocusIn:
            sliderFocusFrame_->setWidget(slider_);
            return false;
        case QEvent::FocusOut:
            sliderFocusFrame_->setWidget(nullptr);
            return false;
        case QEvent::KeyPress:
            switch (static_cast<const QKeyEvent*>(event)->key()) {
            case Qt::Key_Left:
                slider_->triggerAction(QAbstractSlider::SliderSingleStepSub);
                return true;
            case Qt::Key_Right:
                slider_->triggerAction(QAbstractSlider::SliderSingleStepAdd);
                return true;
            default:
                return false;
            }
        default:
            return false;
        }
    }

    void makeTabStop(const QRadioButton* stop) {
        for (QRadioButton* button : buttons_) {
            button->setFocusPolicy(button == stop ? Qt::StrongFocus : Qt::ClickFocus);
        }
    }

    std::vector<QRadioButton*> buttons_;
    QScrollBar* slider_;
    QFocusFrame* sliderFocusFrame_;
};

} // namespace

void InstallAccessibleInterfaces() {
    static const bool installed = [] {
        QAccessible::installFactory(WindowAccessibleInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

QString ValueBoxAccessibleName(int k) {
    const std::optional<Channel> channel = ChannelAt(k);
    if (!channel || !channel->shown()) {
        return {};
    }
    QString name = DistinguishedCaption(k);
    if (!channel->unit.empty()) {
        name += ", " + QString::fromUtf8(channel->unit);
    }
    return name;
}

QString ChartAccessibleDescription(int k, const QString& header, int points,
                                   const QString& lastValue, bool againstTime) {
    const std::optional<Channel> channel = ChannelAt(k);
    if (!channel || !channel->shown()) {
        return {};
    }
    QString description = "Chart of " + DistinguishedCaption(k) +
                          (header.isEmpty() ? ", sending unit not known" : ", sent by " + header);
    if (points <= 0) {
        return description + ": no points";
    }
    description += points == 1 ? QString(": 1 point") : QString(": %1 points").arg(points);
    if (againstTime) {
        description += " against time";
    }
    description += ", last value " + lastValue;
    if (!channel->unit.empty()) {
        description += " " + QString::fromUtf8(channel->unit);
    }
    return description;
}

void SetUpAccessibility(const AccessibleControls& controls, QObject* owner) {
    controls.text8->setAccessibleName("Received beacon text");
    // Beacon text never holds tabs: Tab leaves the box.
    controls.text8->setTabChangesFocus(true);
    controls.text7->setAccessibleName("Status");
    controls.text2->setAccessibleName("Frame");
    controls.text3->setAccessibleName("Frame received");
    controls.hScroll1->setAccessibleName("Frame");
    controls.hScroll1->setFocusPolicy(Qt::StrongFocus);
    controls.command1->setAccessibleName("Save screenshot");
    controls.msChart1->setAccessibleName("Chart");
    controls.msChart1->setAccessibleDescription("No channel charted yet");

    for (std::size_t k = 0; k < ChannelMap.size(); ++k) {
        QLineEdit* box = controls.text1[k];
        if (ChannelMap[k].shown()) {
            box->setAccessibleName(ValueBoxAccessibleName(static_cast<int>(k)));
            // A click may still focus a box to copy its value; Tab passes the boxes by.
            box->setFocusPolicy(Qt::ClickFocus);
        } else {
            box->setFocusPolicy(Qt::NoFocus);
            controls.option1[k]->setFocusPolicy(Qt::NoFocus);
        }
    }
    std::vector<QRadioButton*> buttons;
    for (const int k : ChannelReadingOrder) {
        buttons.push_back(controls.option1[static_cast<std::size_t>(k)]);
    }

    QWidget* previous = controls.text8;
    for (QRadioButton* button : buttons) {
        QWidget::setTabOrder(previous, button);
        previous = button;
    }
    QWidget::setTabOrder(previous, controls.hScroll1);
    QWidget::setTabOrder(controls.hScroll1, controls.check1);
    QWidget::setTabOrder(controls.check1, controls.command1);

    new KeyboardNavigation(std::move(buttons), controls.hScroll1, owner);
}

} // namespace quorvel
