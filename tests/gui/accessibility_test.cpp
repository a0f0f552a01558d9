// Finds every control through the accessibility tree by what a person sees, the way a
// screen reader (or a test driving the window through it) does.
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QMap>
#include <QSet>
#include <QTest>

#include "gui/metadata_editor.h"

#include "gui_fixture.h"

namespace {

// One visited element of the accessibility tree: its role, its announced name and the object
// behind it, so what is announced can be matched with the widget that exists.
struct Node {
    QAccessible::Role role;
    QString name;
    QObject* object;
};

// Depth first, with each parent before its children; a null interface ends that branch, and the
// depth cap of 40 stops the walk on an unusually deep or cyclic tree.
void walk(QAccessibleInterface* iface, QList<Node>& out, int depth = 0) {
    if (!iface || depth > 40) return;
    out.push_back({iface->role(), iface->text(QAccessible::Name), iface->object()});
    for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i), out, depth + 1);
}

QList<Node> tree(QWidget* window) {
    QList<Node> nodes;
    walk(QAccessible::queryAccessibleInterface(window), nodes);
    return nodes;
}

// Gives the object only when exactly one node has this role and name. No match and a duplicate
// both give null, so an EXPECT_EQ against a real widget also fails when two controls would be
// announced alike.
QObject* find(const QList<Node>& nodes, QAccessible::Role role, const QString& name) {
    QObject* found = nullptr;
    int count = 0;
    for (const auto& n : nodes)
        if (n.role == role && n.name == name) {
            found = n.object;
            ++count;
        }
    return count == 1 ? found : nullptr;
}

// The control a visible label names (the label's buddy), through the tree's relations.
QObject* labelled(const QList<Node>& nodes, const QString& labelText) {
    QObject* label = find(nodes, QAccessible::StaticText, labelText);
    if (!label) return nullptr;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
    // Returns the first Labelled relation's target; a label with no such relation gives null.
    for (const auto& [target, relation] : iface->relations(QAccessible::Labelled)) return target->object();
    return nullptr;
}

TEST(Accessibility, EveryControlIsFoundByWhatAPersonSees) {
    guitest::Window w;
    // The window is put in this state before the tree is taken, because the tree reflects the
    // window only as it is at that moment.
    w.find<QPushButton>("advancedButton")->setChecked(true);
    w.ui().gammaBox->setChecked(true);
    w.gui->modeChange(3);
    w.ui().croppingBox->setChecked(true);
    w.ui().jpegQualityBox->setChecked(true);
    w.ui().chunkSizeCheckBox->setChecked(true);
    const auto nodes = tree(w.window.get());
    auto& u = w.ui();

    const QMap<QString, QObject*> buttons = {
        {"Choose files", u.fileButton},
        {"Choose a folder", u.directoryButton},
        {"Start over", u.clearButton},
        {"Make my book", u.convertButton},
        {"Check pages now", w.find<QPushButton>("preflightButton")},
        {QString::fromUtf8("Fewer choices  ▴"), w.find<QPushButton>("advancedButton")},
        {"Help & FAQ", w.find<QPushButton>("helpButton")},
        {"Buy Me a Coffee", w.find<QPushButton>("supportButton")},
        {"Choose save folder", u.defaultOutputFolderButton},
        {"Edit book details", u.editorButton},
        {"Mark two-page artwork", u.labelSpreadsButton},
        {"Find manga on AniList", u.anilistButton},
        {"Support Folioforge", w.find<QPushButton>("buyMeACoffeeButton")},
    };
    // A button that stays pressed (More choices) is announced as a toggle.
    for (auto it = buttons.cbegin(); it != buttons.cend(); ++it) {
        // A checkable button is expected under the CheckBox role; the cast treats every value in
        // the map as a button.
        const bool toggle = static_cast<QAbstractButton*>(it.value())->isCheckable();
        EXPECT_EQ(find(nodes, toggle ? QAccessible::CheckBox : QAccessible::Button, it.key()), it.value())
            << it.key().toStdString();
    }

    // Every check box that findChildren returns must be found exactly once by its own text.
    for (QCheckBox* box : w.window->findChildren<QCheckBox*>())
        EXPECT_EQ(find(nodes, QAccessible::CheckBox, box->text()), box) << box->objectName().toStdString();

    // Two of these label texts carry the slider's current value, so the keys hold only for the
    // settings made above.
    const QMap<QString, QObject*> fields = {
        {"Which reader do you have?", u.deviceBox},
        {"What should the Forge make?", u.formatBox},
        {"Screen width:", u.widthBox},
        {"Screen height:", u.heightBox},
        {"Keep a little border (%):", u.preserveMarginBox},
        {"Finished image quality:", u.jpegQualitySpinBox},
        {"Split after this many MB:", u.chunkSizeBox},
        {"Gamma: Auto", u.gammaSlider},
        {"Border trimming strength: 1.00", u.croppingPowerSlider},
    };
    // Each field is reached through its label's relation, not through its own name.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        EXPECT_EQ(labelled(nodes, it.key()), it.value()) << it.key().toStdString();

    // The three text fields are expected to be announced under their placeholder text.
    for (QLineEdit* edit : {u.titleEdit, u.authorEdit, u.languageEdit})
        EXPECT_EQ(find(nodes, QAccessible::EditableText, edit->placeholderText()), edit)
            << edit->objectName().toStdString();
    EXPECT_EQ(QApplication::applicationName(), "folio_forge");
}

// Each visible button needs a name, taken from its text or else from its accessible name, and no
// text may be shared by two visible buttons or labels.
TEST(Accessibility, ButtonsWithoutTextHaveANameAndVisibleTextsAreUnique) {
    guitest::Window w;
    w.find<QPushButton>("advancedButton")->setChecked(true);
    QMap<QString, int> seen;
    for (QAbstractButton* b : w.window->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(w.window.get())) continue;
        const QString name = b->text().isEmpty() ? b->accessibleName() : b->text();
        EXPECT_FALSE(name.isEmpty()) << b->objectName().toStdString();
        ++seen[name];
    }
    // Labels inside a list widget, labels in an unnamed parent and labels in a scroll area's
    // viewport are left out of the count.
    for (QLabel* l : w.window->findChildren<QLabel*>())
        if (l->isVisibleTo(w.window.get()) && !l->text().isEmpty() && !l->parent()->inherits("QListWidget") &&
            !l->parentWidget()->objectName().isEmpty() &&
            l->parentWidget()->objectName() != "qt_scrollarea_viewport")
            ++seen[l->text()];
    // A count above one means two visible items show the same words.
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}

}  // namespace

namespace {

// A keyboard user reaches every control with Tab alone: the title, author and language
// fields included.
TEST(Accessibility, TabReachesEveryControl) {
    guitest::Window w;
    auto& u = w.ui();
    w.find<QPushButton>("advancedButton")->setChecked(true);
    for (QCheckBox* box : {u.croppingBox, u.jpegQualityBox, u.chunkSizeCheckBox, u.gammaBox})
        box->setChecked(true);
    w.gui->modeChange(3);
    w.w().show();
    w.w().activateWindow();
    // Tab moves focus only in the active window, so the test stops here if activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
    u.jobList->setFocus();
    QSet<QWidget*> reached;
    // Focus is recorded before each press, so the starting widget counts too; 300 presses bound
    // the walk.
    for (int i = 0; i < 300; ++i) {
        QWidget* focused = QApplication::focusWidget();
        // If a press leaves nothing focused, the test stops at once.
        ASSERT_NE(focused, nullptr);
        reached.insert(focused);
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    int controls = 0;
    for (QWidget* widget : w.window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
                             qobject_cast<QAbstractSlider*>(widget) || qobject_cast<QListWidget*>(widget);
        // Parts of other controls (a combo box's own view, the scroll bars) are not stops.
        if (!control || !widget->isVisible() || !widget->isEnabled() || widget->objectName().isEmpty() ||
            widget->objectName().startsWith("qt_"))
            continue;
        ++controls;
        EXPECT_TRUE(reached.contains(widget)) << widget->objectName().toStdString();
    }
    // The lower bound keeps the test from passing when the filter above matches too few widgets.
    EXPECT_GT(controls, 60);
    for (QWidget* field : std::initializer_list<QWidget*>{u.titleEdit, u.authorEdit, u.languageEdit})
        EXPECT_TRUE(reached.contains(field)) << field->objectName().toStdString();
}

// The editor's fields are named by their labels, and the progress bar by what it shows.
TEST(Accessibility, TheEditorsFieldsAndTheProgressBarHaveNames) {
    guitest::Window w;
    // The editor's tree is walked from the editor itself, not from the main window.
    auto* editor = w.gui->metaEditor();
    const auto nodes = tree(editor);
    const QMap<QString, QObject*> fields = {
        {"Series:", editor->seriesLine}, {"Volume:", editor->volumeLine},
        {"Title:", editor->titleLine},   {"Number:", editor->numberLine},
        {"Writer:", editor->writerLine}, {"Penciller:", editor->pencillerLine},
        {"Inker:", editor->inkerLine},   {"Colorist:", editor->coloristLine},
    };
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        // Each field must be found both by its own name and through its label, so its name must
        // equal the label text.
        EXPECT_EQ(find(nodes, QAccessible::EditableText, it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(labelled(nodes, it.key()), it.value()) << it.key().toStdString();
    }
    // A progress value is set before the window's tree is taken again, so the bar's name is
    // checked while it shows progress.
    w.gui->updateProgressbar("5");
    const auto windowNodes = tree(w.window.get());
    EXPECT_EQ(find(windowNodes, QAccessible::ProgressBar, "Conversion progress"), w.ui().progressBar);
}

}  // namespace
