// Finds every control through the accessibility tree by what a person sees, the way a
// screen reader (or a test driving the window through it) does.
#include <QAccessible>
#include <QMap>

#include "gui_fixture.h"

namespace {

struct Node {
    QAccessible::Role role;
    QString name;
    QObject* object;
};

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
    for (const auto& [target, relation] : iface->relations(QAccessible::Labelled)) return target->object();
    return nullptr;
}

TEST(Accessibility, EveryControlIsFoundByWhatAPersonSees) {
    guitest::Window w;
    w.gui->advancedButton->setChecked(true);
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
        {"Check pages now", w.gui->preflightButton},
        {QString::fromUtf8("Fewer choices  ▴"), w.gui->advancedButton},
        {"Help & FAQ", w.gui->helpButton},
        {"Buy Me a Coffee", w.gui->supportButton},
        {"Choose save folder", u.defaultOutputFolderButton},
        {"Edit book details", u.editorButton},
        {"Mark two-page artwork", u.labelSpreadsButton},
        {"Find manga on AniList", u.anilistButton},
        {"Support Folioforge", w.gui->buyMeACoffeeButton},
    };
    // A button that stays pressed (More choices) is announced as a toggle.
    for (auto it = buttons.cbegin(); it != buttons.cend(); ++it) {
        const bool toggle = static_cast<QAbstractButton*>(it.value())->isCheckable();
        EXPECT_EQ(find(nodes, toggle ? QAccessible::CheckBox : QAccessible::Button, it.key()), it.value())
            << it.key().toStdString();
    }

    for (QCheckBox* box : w.window->findChildren<QCheckBox*>())
        EXPECT_EQ(find(nodes, QAccessible::CheckBox, box->text()), box) << box->objectName().toStdString();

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
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        EXPECT_EQ(labelled(nodes, it.key()), it.value()) << it.key().toStdString();

    for (QLineEdit* edit : {u.titleEdit, u.authorEdit, u.languageEdit})
        EXPECT_EQ(find(nodes, QAccessible::EditableText, edit->placeholderText()), edit)
            << edit->objectName().toStdString();
    EXPECT_EQ(QApplication::applicationName(), "folio_forge");
}

TEST(Accessibility, ButtonsWithoutTextHaveANameAndVisibleTextsAreUnique) {
    guitest::Window w;
    w.gui->advancedButton->setChecked(true);
    QMap<QString, int> seen;
    for (QAbstractButton* b : w.window->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(w.window.get())) continue;
        const QString name = b->text().isEmpty() ? b->accessibleName() : b->text();
        EXPECT_FALSE(name.isEmpty()) << b->objectName().toStdString();
        ++seen[name];
    }
    for (QLabel* l : w.window->findChildren<QLabel*>())
        if (l->isVisibleTo(w.window.get()) && !l->text().isEmpty() && !l->parent()->inherits("QListWidget") &&
            !l->parentWidget()->objectName().isEmpty() &&
            l->parentWidget()->objectName() != "qt_scrollarea_viewport")
            ++seen[l->text()];
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}

}  // namespace
