#include "gui/metadata_editor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <optional>

#include "gui/editor_input.h"
#include "sources/comic_archive.h"

namespace gui {

namespace {

const QString kMultipleFiles = "(multiple files)";
const QString kMultipleValues = "(multiple values)";

std::string utf8(const QString& text) {
    return text.toStdString();
}
QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QString joined(const std::vector<std::string>& names) {
    QStringList out;
    for (const auto& n : names) out << qt(n);
    return out.join(", ");
}

bool isRar(const std::string& kind) {
    return kind == "RAR" || kind == "RAR5";
}

// The archive's type, or nothing for a folder's "ComicInfo.xml".
std::optional<std::string> archiveType(const QString& file) {
    if (file.endsWith(".xml")) return std::nullopt;
    return sources::ComicArchive(file.toStdString()).type();
}

// A creator field's names: the cleaned, non-empty parts between commas.
std::vector<std::string> creatorList(const QString& text) {
    std::vector<std::string> names;
    for (const QString& part : text.split(',')) {
        std::string name = cleanData(utf8(part));
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// The numeric characters only, or nothing that survives cleaning.
bool numberOrEmpty(const QString& text) {
    if (cleanData(utf8(text)).empty()) return true;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isNumber(); });
}

QString fileNameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

}  // namespace

QString bulkToolTip(const QString& label, const QStringList& names, const QStringList& values) {
    QString html = "<b>" + label.toHtmlEscaped() +
                   "</b><br><i>Note: Changing this field will overwrite all "
                   "values in all selected files.</i><br><table border=\"1\">";
    if (names.size() <= 20) {
        html += "<tr><th>File</th><th>Value</th></tr>";
        for (qsizetype i = 0; i < names.size(); ++i)
            html += "<tr><td>" + names[i].toHtmlEscaped() + "</td><td>" + values[i].toHtmlEscaped() +
                    "</td></tr>";
    } else {
        std::map<QString, int> counts;
        for (const QString& v : values) ++counts[v];
        std::vector<std::pair<QString, int>> rows(counts.begin(), counts.end());
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        html += "<tr><th>Value</th><th>Count</th></tr>";
        for (const auto& [value, count] : rows)
            html += "<tr><td>" + value.toHtmlEscaped() + "</td><td>" + QString::number(count) + "</td></tr>";
    }
    return html + "</table>";
}

OZMGUI_MetaEditor::OZMGUI_MetaEditor(QWidget* parent) : QDialog(parent) {
    setObjectName("editorDialog");
    setWindowTitle("Metadata editor");
    setWindowIcon(QApplication::windowIcon());
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
#if defined(Q_OS_MACOS)
    const QSize size(450, 310);
#elif defined(Q_OS_LINUX)
    const QSize size(450, 260);
#else
    const QSize size(400, 260);
#endif

    auto* outer = new QVBoxLayout(this);
    editorWidget = new QWidget(this);
    editorWidget->setObjectName("editorWidget");
    auto* grid = new QGridLayout(editorWidget);
    auto line = [&](const char* name, const char* label, int row) {
        auto* edit = new QLineEdit(editorWidget);
        edit->setObjectName(name);
        grid->addWidget(new QLabel(label, editorWidget), row, 0);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    seriesLine = line("seriesLine", "Series:", 0);
    volumeLine = line("volumeLine", "Volume:", 1);
    bulkVolumeCheck = new QCheckBox(editorWidget);
    bulkVolumeCheck->setObjectName("bulkVolumeCheck");
    bulkVolumeCheck->setToolTip(QString::fromUtf8(
        "<b>Bulk Volume Editing</b><br>Check this box to assign volume numbers to multiple files.<br><br>"
        "<b>Input formats:</b><br><code>5</code> → sequence starting from 5 (5, 6, "
        "7...)<br><code>1-10</code> → "
        "range from 1 to 10<br><code>1, 3, 5</code> → specific values<br><br><i>Note: Files are sorted "
        "alphabetically before assignment.</i>"));
    bulkVolumeCheck->hide();
    grid->addWidget(bulkVolumeCheck, 1, 2);
    titleLine = line("titleLine", "Title:", 2);
    numberLine = line("numberLine", "Number:", 3);
    writerLine = line("writerLine", "Writer:", 4);
    pencillerLine = line("pencillerLine", "Penciller:", 5);
    inkerLine = line("inkerLine", "Inker:", 6);
    coloristLine = line("coloristLine", "Colorist:", 7);
    outer->addWidget(editorWidget);

    auto* row = new QHBoxLayout;
    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    statusLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    okButton = new QPushButton(QIcon(":/Other/icons/convert.png"), "Save", this);
    okButton->setObjectName("okButton");
    cancelButton = new QPushButton(QIcon(":/Other/icons/clear.png"), "Cancel", this);
    cancelButton->setObjectName("cancelButton");
    okButton->setMinimumHeight(30);
    cancelButton->setMinimumHeight(30);
    row->addWidget(statusLabel);
    row->addWidget(okButton);
    row->addWidget(cancelButton);
    outer->addLayout(row);

    QWidget::setTabOrder(seriesLine, volumeLine);
    QWidget::setTabOrder(volumeLine, bulkVolumeCheck);
    QWidget::setTabOrder(bulkVolumeCheck, titleLine);
    QWidget::setTabOrder(titleLine, numberLine);
    QWidget::setTabOrder(numberLine, writerLine);
    QWidget::setTabOrder(writerLine, pencillerLine);
    QWidget::setTabOrder(pencillerLine, inkerLine);
    QWidget::setTabOrder(inkerLine, coloristLine);
    QWidget::setTabOrder(coloristLine, okButton);
    QWidget::setTabOrder(okButton, cancelButton);

    connect(okButton, &QPushButton::clicked, this, &OZMGUI_MetaEditor::saveData);
    connect(cancelButton, &QPushButton::clicked, this, &OZMGUI_MetaEditor::reject);
    connect(bulkVolumeCheck, &QCheckBox::stateChanged, this, &OZMGUI_MetaEditor::toggleBulkVolume);

    // The window's theme draws taller fields than the platform style: the dialog grows
    // to hold all eight rows instead of squeezing them over each other.
    setMinimumSize(size.expandedTo(minimumSizeHint()));
    resize(size.expandedTo(sizeHint()));

    errorDialog = [this](const QString& text) { QMessageBox::critical(this, "Error", text); };
}

OZMGUI_MetaEditor::~OZMGUI_MetaEditor() = default;

void OZMGUI_MetaEditor::setReadOnly(const QString& status) {
    editorWidget->setEnabled(false);
    okButton->setEnabled(false);
    statusLabel->setText(status);
}

void OZMGUI_MetaEditor::loadData(QStringList list) {
    list.sort();
    files = list;
    bulkMode = files.size() > 1;
    parser.reset();
    const std::vector<QLineEdit*> all = {seriesLine, volumeLine,    titleLine, numberLine,
                                         writerLine, pencillerLine, inkerLine, coloristLine};
    for (QLineEdit* f : all) {
        f->clear();
        f->setPlaceholderText({});
        f->setToolTip({});
    }
    bulkVolumeCheck->setVisible(false);

    // The archive types come before any metadata is read: a RAR archive whose members
    // the installed programs cannot extract still opens, read-only.
    for (const QString& file : files) {
        const auto kind = archiveType(file);
        if (!kind || !isRar(*kind)) continue;
        QString status = "CBR files in selection are read-only.";
        if (!bulkMode) {
            try {
                parser = std::make_unique<sources::MetadataParser>(file.toStdString());
                seriesLine->setText(qt(parser->data.Series));
                volumeLine->setText(qt(parser->data.Volume));
                titleLine->setText(qt(parser->data.Title));
                numberLine->setText(qt(parser->data.Number));
                writerLine->setText(joined(parser->data.Writers));
                pencillerLine->setText(joined(parser->data.Pencillers));
                inkerLine->setText(joined(parser->data.Inkers));
                coloristLine->setText(joined(parser->data.Colorists));
            } catch (const std::exception&) {
                parser.reset();
                status += " Its details could not be read from it.";
            }
        }
        setReadOnly(status);
        return;
    }

    std::vector<std::unique_ptr<sources::MetadataParser>> records;
    for (const QString& file : files)
        records.push_back(std::make_unique<sources::MetadataParser>(file.toStdString()));

    editorWidget->setEnabled(true);
    okButton->setEnabled(true);
    if (bulkMode) {
        parser = std::move(records.front());
        records.front() = nullptr;
        statusLabel->setText("Editing " + QString::number(files.size()) + " files.");
        bulkVolumeCheck->setChecked(false);
        bulkVolumeCheck->setVisible(true);
        for (QLineEdit* f : {volumeLine, numberLine, titleLine}) {
            f->setEnabled(false);
            f->setPlaceholderText(kMultipleFiles);
        }
        QStringList names;
        for (const QString& f : files) names << fileNameOf(f);
        auto fill = [&](QLineEdit* field, const QString& label, auto value) {
            field->setEnabled(true);
            QStringList values;
            for (size_t i = 0; i < records.size(); ++i) values << value(i == 0 ? *parser : *records[i]);
            if (values.count(values.front()) == values.size()) {
                field->setText(values.front());
            } else {
                field->setPlaceholderText(kMultipleValues);
                field->setToolTip(bulkToolTip(label, names, values));
            }
        };
        fill(seriesLine, "Series", [](const sources::MetadataParser& p) { return qt(p.data.Series); });
        fill(writerLine, "Writer", [](const sources::MetadataParser& p) { return joined(p.data.Writers); });
        fill(pencillerLine, "Penciller",
             [](const sources::MetadataParser& p) { return joined(p.data.Pencillers); });
        fill(inkerLine, "Inker", [](const sources::MetadataParser& p) { return joined(p.data.Inkers); });
        fill(coloristLine, "Colorist",
             [](const sources::MetadataParser& p) { return joined(p.data.Colorists); });
        return;
    }

    parser = std::move(records.front());
    for (QLineEdit* f : all) f->setEnabled(true);
    statusLabel->setText("Separate authors with a comma.");
    const auto& d = parser->data;
    seriesLine->setText(qt(d.Series));
    volumeLine->setText(qt(d.Volume));
    numberLine->setText(qt(d.Number));
    titleLine->setText(qt(d.Title));
    writerLine->setText(joined(d.Writers));
    pencillerLine->setText(joined(d.Pencillers));
    inkerLine->setText(joined(d.Inkers));
    coloristLine->setText(joined(d.Colorists));
    const QFileInfo info(files.front());
    const QString name =
        files.front().endsWith(".xml") ? info.absoluteDir().dirName() : info.completeBaseName();
    if (seriesLine->text().isEmpty()) seriesLine->setText(name);
    if (titleLine->text().isEmpty()) titleLine->setText(name);
}

void OZMGUI_MetaEditor::toggleBulkVolume(int state) {
    const bool checked = state == Qt::Checked;
    volumeLine->setEnabled(checked);
    volumeLine->clear();
    volumeLine->setPlaceholderText(checked ? "e.g., 5 or 1-10 or 1,3,5" : kMultipleFiles);
}

void OZMGUI_MetaEditor::saveData() {
    if (saving_) return;
    if (bulkMode)
        saveBulk();
    else
        saveSingle();
}

void OZMGUI_MetaEditor::saveSingle() {
    if (!parser) return;
    for (auto [field, key] : {std::pair{volumeLine, "Volume"}, std::pair{numberLine, "Number"}}) {
        if (!numberOrEmpty(field->text())) {
            statusLabel->setText(QString(key) + " field must be a number.");
            return;
        }
    }
    auto& d = parser->data;
    d.Volume = cleanData(utf8(volumeLine->text()));
    d.Number = cleanData(utf8(numberLine->text()));
    d.Series = cleanData(utf8(seriesLine->text()));
    d.Title = cleanData(utf8(titleLine->text()));
    d.Writers = creatorList(writerLine->text());
    d.Pencillers = creatorList(pencillerLine->text());
    d.Inkers = creatorList(inkerLine->text());
    d.Colorists = creatorList(coloristLine->text());
    try {
        parser->saveXML();
    } catch (const std::exception& e) {
        errorDialog("Failed to save metadata!\n\n" + qt(e.what()));
    }
    accept();
}

void OZMGUI_MetaEditor::saveBulk() {
    std::optional<std::string> series;
    std::map<std::string, std::vector<std::string>> creators;
    if (std::string s = cleanData(utf8(seriesLine->text())); !s.empty()) series = s;
    const std::pair<QLineEdit*, std::string> creatorFields[] = {{writerLine, "Writers"},
                                                                {pencillerLine, "Pencillers"},
                                                                {inkerLine, "Inkers"},
                                                                {coloristLine, "Colorists"}};
    for (const auto& [field, key] : creatorFields)
        if (auto names = creatorList(field->text()); !names.empty()) creators[key] = names;

    std::vector<long long> volumes;
    if (bulkVolumeCheck->isChecked()) {
        const VolumeInput input =
            parseVolumeInput(utf8(volumeLine->text()), static_cast<size_t>(files.size()));
        if (!input.error.empty()) {
            statusLabel->setText(qt(input.error));
            return;
        }
        volumes = input.volumes;
    }
    if (!series && creators.empty() && volumes.empty()) {
        statusLabel->setText("No changes to apply.");
        return;
    }

    saving_ = true;
    okButton->setEnabled(false);
    cancelButton->setEnabled(false);
    QStringList errors;
    const qsizetype total = files.size();
    for (qsizetype i = 0; i < total; ++i) {
        const QString& file = files[i];
        const QString name = fileNameOf(file);
        statusLabel->setText("Processing " + QString::number(i + 1) + "/" + QString::number(total) + ": " +
                             name);
        QApplication::processEvents();
        try {
            sources::MetadataParser record(file.toStdString());
            if (record.format && isRar(*record.format)) {
                errors << name + ": CBR is read-only";
                continue;
            }
            if (series) record.data.Series = *series;
            for (const auto& [key, names] : creators) {
                if (key == "Writers") record.data.Writers = names;
                if (key == "Pencillers") record.data.Pencillers = names;
                if (key == "Inkers") record.data.Inkers = names;
                if (key == "Colorists") record.data.Colorists = names;
            }
            if (!volumes.empty()) record.data.Volume = std::to_string(volumes[static_cast<size_t>(i)]);
            record.saveXML();
        } catch (const std::exception& e) {
            errors << name + ": " + qt(e.what());
        }
    }
    saving_ = false;
    okButton->setEnabled(true);
    cancelButton->setEnabled(true);
    if (!errors.isEmpty()) {
        QString text = "Some files failed to save:\n\n" + errors.mid(0, 10).join("\n");
        if (errors.size() > 10) text += "\n...and " + QString::number(errors.size() - 10) + " more";
        errorDialog(text);
        statusLabel->setText("Errors occurred.");
        return;
    }
    statusLabel->setText("Successfully updated " + QString::number(total) + " files.");
    accept();
}

void OZMGUI_MetaEditor::reject() {
    // A bulk save lets the window's events through; a close request then must not
    // tear the dialog down under the running loop.
    if (saving_) return;
    QDialog::reject();
}

void OZMGUI_MetaEditor::closeEvent(QCloseEvent* event) {
    if (saving_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace gui
