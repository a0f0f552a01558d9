/*
 * Links the window's widgets to FormModel through the control table's names. The constructor finds
 * the widgets and connects their signals. Every widget signal goes through report: it changes the
 * model, pushes the whole model back into all widgets, and then calls `changed`. push skips its
 * work when the model's revision equals shown_. It sets pushing_ and blocks each widget's signals,
 * so its own updates are not reported back. applyTable resets shown_ to force a full push after
 * ranges and texts change.
 */
#include "gui/form_binding.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include "gui/core/controls.h"
#include "gui/qt_text.h"

namespace gui {

FormBinding::FormBinding(FormModel& model, QWidget* root) : model_(model) {
    for (const ControlSpec& item : controlTable()) {
        // The root widget itself counts as a control when its object name matches.
        QWidget* w = root->objectName() == qt(item.name) ? root : root->findChild<QWidget*>(qt(item.name));
        // A table name with no widget is skipped; widget() then returns null for it.
        if (!w) continue;
        widgets_[item.name] = w;
        connectWidget(item.name, w);
    }
}

QWidget* FormBinding::widget(const std::string& name) const {
    const auto it = widgets_.find(name);
    return it == widgets_.end() ? nullptr : it->second;
}

void FormBinding::applyTable() {
    for (const ControlSpec& item : controlTable()) {
        QWidget* w = widget(item.name);
        if (!w) continue;
        if (!item.toolTip.empty()) w->setToolTip(qt(item.toolTip));
        if (!item.accessibleName.empty()) w->setAccessibleName(qt(item.accessibleName));
        if (auto* box = qobject_cast<QCheckBox*>(w)) box->setText(qt(item.text));
        if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setPlaceholderText(qt(item.placeholder));
        if (auto* slider = qobject_cast<QSlider*>(w)) slider->setRange(item.minimum, item.maximum);
        if (auto* spin = qobject_cast<QSpinBox*>(w)) spin->setRange(item.minimum, item.maximum);
    }
    // Setting shown_ to all ones makes the next push run even when the revision has not moved
    // since the last push.
    shown_ = ~std::uint64_t{0};
    push();
}

void FormBinding::report(const std::string& name, const std::function<void()>& change) {
    // Changes that push itself causes are not fed back into the model.
    if (pushing_) return;
    change();
    // The push comes before `changed`, so listeners see the widgets already showing the effects of
    // the model's rules on other controls.
    push();
    if (changed) changed(name);
}

void FormBinding::connectWidget(const std::string& name, QWidget* w) {
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        connect(box, &QCheckBox::stateChanged, this,
                [this, name](int state) { report(name, [&] { model_.setCheckState(name, state); }); });
    } else if (auto* slider = qobject_cast<QSlider*>(w)) {
        connect(slider, &QSlider::valueChanged, this,
                [this, name](int value) { report(name, [&] { model_.setValue(name, value); }); });
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        connect(spin, &QSpinBox::valueChanged, this,
                [this, name](int value) { report(name, [&] { model_.setValue(name, value); }); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        connect(edit, &QLineEdit::textChanged, this, [this, name](const QString& text) {
            report(name, [&] { model_.setText(name, text.toStdString()); });
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // currentIndexChanged fires for any change of index, including ones made by code outside
        // push; activated fires only for a person's pick.
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, name](int index) { report(name, [&] { model_.setValue(name, index); }); });
        // A person's pick (not a change made by the program) brings the entry's presets.
        connect(combo, &QComboBox::activated, this, [this, name](int index) {
            report(name, [&] {
                if (name == "deviceBox") model_.changeDevice();
                if (name == "formatBox") model_.changeFormat(index);
            });
        });
    } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && name == "advancedButton") {
        connect(button, &QAbstractButton::toggled, this,
                [this, name](bool on) { report(name, [&] { model_.toggleAdvanced(on); }); });
    }
}

void FormBinding::push() {
    if (model_.revision() == shown_) return;
    pushing_ = true;
    for (const ControlSpec& item : controlTable()) {
        QWidget* w = widget(item.name);
        if (!w) continue;
        const FormModel::Control& c = model_.control(item.name);
        // This blocks the widget's signals while it is updated below.
        const QSignalBlocker block(w);
        // The control's own flag: a disabled container leaves it as it is.
        if (w->testAttribute(Qt::WA_ForceDisabled) == c.enabled) w->setEnabled(c.enabled);
        // Only panels are shown or hidden; the same equality test marks a mismatch.
        if (item.kind == ControlKind::Panel && w->isHidden() == c.visible) w->setVisible(c.visible);
        switch (item.kind) {
            case ControlKind::CheckBox: {
                // The static cast relies on the table's kind matching the widget's class.
                auto* box = static_cast<QCheckBox*>(w);
                if (box->checkState() != static_cast<Qt::CheckState>(c.value))
                    box->setCheckState(static_cast<Qt::CheckState>(c.value));
                break;
            }
            case ControlKind::Slider:
                if (auto* slider = qobject_cast<QSlider*>(w); slider->value() != c.value)
                    slider->setValue(c.value);
                break;
            case ControlKind::SpinBox:
                if (auto* spin = qobject_cast<QSpinBox*>(w); spin->value() != c.value)
                    spin->setValue(c.value);
                break;
            case ControlKind::ComboBox:
                // An index at or past the combo's entry count is not applied, and the current pick
                // stays.
                if (auto* combo = qobject_cast<QComboBox*>(w);
                    combo->currentIndex() != c.value && c.value < combo->count())
                    combo->setCurrentIndex(c.value);
                break;
            case ControlKind::LineEdit:
                if (auto* edit = qobject_cast<QLineEdit*>(w); edit->text() != qt(c.text))
                    edit->setText(qt(c.text));
                break;
            case ControlKind::Label:
                if (auto* label = qobject_cast<QLabel*>(w);
                    label && !c.text.empty() && label->text() != qt(c.text))
                    label->setText(qt(c.text));
                break;
            case ControlKind::Button:
                if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                    if (!c.text.empty() && button->text() != qt(c.text)) button->setText(qt(c.text));
                    // A checkable button is checked for any value other than Unchecked.
                    if (button->isCheckable() && button->isChecked() != (c.value != Unchecked))
                        button->setChecked(c.value != Unchecked);
                }
                break;
            default:
                break;
        }
    }
    pushing_ = false;
    // The revision is recorded only after every widget has been updated.
    shown_ = model_.revision();
}

}  // namespace gui
