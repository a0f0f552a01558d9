#pragma once

#include <QObject>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "gui/core/form_model.h"

namespace gui {

// Maps the window's widgets to the form model by the names of the control table: shows
// the model's state in the widgets and reports every change of a widget to the model.
class FormBinding : public QObject {
    Q_OBJECT
public:
    // Finds every control of the table among the children of `root`.
    FormBinding(FormModel& model, QWidget* root);

    // Gives each widget what the table says of it: text, tool tip, placeholder, the name
    // a screen reader says, and the range of its value.
    void applyTable();
    // Shows the model's state in the widgets (nothing when the model did not change).
    void push();
    // The widget of a control, or null when the window has none of that name.
    QWidget* widget(const std::string& name) const;

    // Called after a person changed a control and the model ran its rules.
    std::function<void(const std::string& name)> changed;

private:
    void connectWidget(const std::string& name, QWidget* widget);
    void report(const std::string& name, const std::function<void()>& change);

    FormModel& model_;
    std::map<std::string, QWidget*> widgets_;
    std::uint64_t shown_ = ~std::uint64_t{0};
    bool pushing_ = false;
};

}  // namespace gui
