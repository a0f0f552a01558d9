/*
 * Backs the metadata editor: load reads the ComicInfo records of one or more files into a View of
 * fields, and save writes the edited field texts back. load must run first: it sorts and stores
 * files_, sets bulkMode_ from the file count and sets parser_, and save reads all three. With one
 * file, every field goes into that one record. With several, only the series, the creator lists
 * and a bulk volume entry are applied, and each file is reread and saved in turn. A RAR archive in
 * the selection makes the view read-only. When a journal is given, writes to archives are
 * bracketed by it.
 */
#include "gui/core/editor_model.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "gui/core/editor_input.h"
#include "gui/core/save_journal.h"
#include "platform/text.h"
#include "sources/comic_archive.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

// Placeholder texts: the first for fields disabled in bulk mode, the second for a field whose
// files disagree.
const std::string kMultipleFiles = "(multiple files)";
const std::string kMultipleValues = "(multiple values)";

bool isRar(const std::string& kind) {
    return kind == "RAR" || kind == "RAR5";
}

bool isXml(const std::string& file) {
    return platform::endsWith(file, ".xml");
}

// The archive's type, or nothing for a folder's "ComicInfo.xml".
std::optional<std::string> archiveType(const std::string& file) {
    if (isXml(file)) return std::nullopt;
    return sources::ComicArchive(file).type();
}

// A creator field's names: the cleaned, non-empty parts between commas.
std::vector<std::string> creatorList(const std::string& text) {
    std::vector<std::string> names;
    // "Ann, , Bob " gives Ann and Bob. This undoes the ", " join in showRecord, so names survive a
    // load and a save unchanged.
    for (const std::string& part : platform::split(text, ",")) {
        std::string name = cleanData(part);
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// Numeric characters only (digits of any script, numerals, fractions), or nothing that
// survives cleaning.
bool numberOrEmpty(const std::string& text) {
    // Blank text passes so a field can be cleared. Otherwise the raw UTF-8 is decoded with ICU,
    // and an ill-formed sequence yields a negative code point and fails. "12" and "½" pass; "1.5"
    // fails on the dot.
    if (cleanData(text).empty()) return true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const auto type = u_charType(c);
        if (c < 0 || (type != U_DECIMAL_DIGIT_NUMBER && type != U_LETTER_NUMBER && type != U_OTHER_NUMBER))
            return false;
    }
    return true;
}

std::string fileNameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

std::string textOf(const std::map<std::string, std::string>& texts, const std::string& field) {
    const auto it = texts.find(field);
    return it == texts.end() ? std::string() : it->second;
}

// The creator fields with their labels and the record lists they show.
struct Creator {
    const char* field;
    const char* label;
    // A pointer to member, so one loop over kCreators can read or write any of the four lists of a
    // record.
    std::vector<std::string> sources::ComicInfoData::*list;
};
const Creator kCreators[] = {
    {"writerLine", "Writer", &sources::ComicInfoData::Writers},
    {"pencillerLine", "Penciller", &sources::ComicInfoData::Pencillers},
    {"inkerLine", "Inker", &sources::ComicInfoData::Inkers},
    {"coloristLine", "Colorist", &sources::ComicInfoData::Colorists},
};

}  // namespace

const std::vector<std::string>& EditorModel::fieldNames() {
    static const std::vector<std::string> names = {"seriesLine", "volumeLine",  "titleLine",
                                                   "numberLine", "writerLine",  "pencillerLine",
                                                   "inkerLine",  "coloristLine"};
    return names;
}

std::string EditorModel::bulkToolTip(const std::string& label, const std::vector<std::string>& names,
                                     const std::vector<std::string>& values) {
    using platform::htmlEscape;
    std::string html = "<b>" + htmlEscape(label) +
                       "</b><br><i>Note: Changing this field will overwrite all values in all selected "
                       "files.</i><br><table border=\"1\">";
    // Up to 20 files, the table pairs each file name with its value, stopping at the shorter list.
    // Beyond that, it counts each distinct value.
    if (names.size() <= 20) {
        html += "<tr><th>File</th><th>Value</th></tr>";
        for (size_t i = 0; i < names.size() && i < values.size(); ++i)
            html += "<tr><td>" + htmlEscape(names[i]) + "</td><td>" + htmlEscape(values[i]) + "</td></tr>";
    } else {
        std::map<std::string, int> counts;
        for (const std::string& v : values) ++counts[v];
        std::vector<std::pair<std::string, int>> rows(counts.begin(), counts.end());
        // Sorts by count, highest first. std::map already ordered the values, and the stable sort
        // keeps that order among equal counts. So values b, a, b give b 2 then a 1, and a, b give
        // a 1 then b 1.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        html += "<tr><th>Value</th><th>Count</th></tr>";
        for (const auto& [value, count] : rows)
            html += "<tr><td>" + htmlEscape(value) + "</td><td>" + std::to_string(count) + "</td></tr>";
    }
    return html + "</table>";
}

void EditorModel::showRecord(const sources::ComicInfoData& d) {
    view_.fields["seriesLine"].text = d.Series;
    view_.fields["volumeLine"].text = d.Volume;
    view_.fields["titleLine"].text = d.Title;
    view_.fields["numberLine"].text = d.Number;
    // Creator names are joined with ", ", the form creatorList splits again on save.
    for (const Creator& c : kCreators) view_.fields[c.field].text = platform::join(d.*c.list, ", ");
}

void EditorModel::load(std::vector<std::string> files) {
    // Sorting fixes the order of files_, which saveBulk uses to pair each file with its bulk
    // volume number.
    std::sort(files.begin(), files.end());
    files_ = files;
    bulkMode_ = files_.size() > 1;
    parser_.reset();
    // Every field starts from a default Field, so nothing from an earlier selection stays.
    view_ = View{};
    for (const std::string& name : fieldNames()) view_.fields[name] = Field{};

    // The archive types come before any metadata is read: a RAR archive whose members
    // the installed programs cannot extract still opens, read-only.
    for (const std::string& file : files_) {
        // The first RAR found ends load: the view turns read-only and no other file's record is
        // read. Only with a single file is that record still shown. A parse failure there is
        // caught and noted in the status.
        const auto kind = archiveType(file);
        if (!kind || !isRar(*kind)) continue;
        view_.status = "CBR files in selection are read-only.";
        view_.editable = false;
        if (!bulkMode_) {
            try {
                parser_ = std::make_unique<sources::MetadataParser>(file);
                showRecord(parser_->data);
            } catch (const std::exception&) {
                parser_.reset();
                view_.status += " Its details could not be read from it.";
            }
        }
        return;
    }

    std::vector<std::unique_ptr<sources::MetadataParser>> records;
    // A parser that throws here ends load with that exception, after files_, bulkMode_ and view_
    // have already been reset.
    for (const std::string& file : files_) records.push_back(std::make_unique<sources::MetadataParser>(file));

    if (bulkMode_) {
        view_.status = "Editing " + std::to_string(files_.size()) + " files.";
        view_.bulkVolumeVisible = true;
        // Volume, number and title differ per file, so bulk mode disables them. Volumes come from
        // the bulk entry that saveBulk reads.
        for (const char* f : {"volumeLine", "numberLine", "titleLine"}) {
            view_.fields[f].enabled = false;
            view_.fields[f].placeholder = kMultipleFiles;
        }
        std::vector<std::string> names;
        for (const std::string& f : files_) names.push_back(fileNameOf(f));
        auto fill = [&](const char* field, const char* label, auto value) {
            std::vector<std::string> values;
            for (const auto& r : records) values.push_back(value(r->data));
            Field& shown = view_.fields[field];
            // A value every file shares is shown as text. Otherwise the field stays empty and
            // shows a placeholder, with a tooltip listing what the files hold.
            if (std::count(values.begin(), values.end(), values.front()) ==
                static_cast<long>(values.size())) {
                shown.text = values.front();
            } else {
                shown.placeholder = kMultipleValues;
                shown.toolTip = bulkToolTip(label, names, values);
            }
        };
        fill("seriesLine", "Series", [](const sources::ComicInfoData& d) { return d.Series; });
        for (const Creator& c : kCreators)
            fill(c.field, c.label,
                 [list = c.list](const sources::ComicInfoData& d) { return platform::join(d.*list, ", "); });
        // parser_ keeps the first file's record; saveBulk rereads every file itself.
        parser_ = std::move(records.front());
        return;
    }

    parser_ = std::move(records.front());
    view_.status = "Separate authors with a comma.";
    showRecord(parser_->data);
    const fs::path file(files_.front());
    // The name filled into an empty Series and Title. For ComicInfo.xml it is the folder's name,
    // made absolute first because a bare "ComicInfo.xml" has no parent. For an archive it is the
    // stem, so "One Piece 01.cbz" gives "One Piece 01".
    const std::string name =
        isXml(files_.front()) ? fs::absolute(file).parent_path().filename().string() : file.stem().string();
    for (const char* f : {"seriesLine", "titleLine"})
        if (view_.fields[f].text.empty()) view_.fields[f].text = name;
}

void saveRecord(sources::MetadataParser& record, SaveJournal* journal) {
    // The journal is keyed by the absolute parent folder of saveTarget's path for the record's
    // source.
    const fs::path folder = fs::absolute(sources::saveTarget(record.source())).parent_path();
    const bool archive = !isXml(record.source().string());
    // Only archive writes are journaled. end runs after success and after failure alike, and the
    // exception is rethrown to the caller.
    if (journal && archive) journal->begin(folder);
    try {
        record.saveXML();
    } catch (...) {
        if (journal && archive) journal->end(folder);
        throw;
    }
    if (journal && archive) journal->end(folder);
}

EditorModel::SaveResult EditorModel::save(const std::map<std::string, std::string>& texts, bool bulkVolume,
                                          const std::function<void(const std::string&)>& progress,
                                          SaveJournal* journal) {
    // Dispatches on bulkMode_ as load left it.
    return bulkMode_ ? saveBulk(texts, bulkVolume, progress, journal) : saveSingle(texts, journal);
}

EditorModel::SaveResult EditorModel::saveSingle(const std::map<std::string, std::string>& texts,
                                                SaveJournal* journal) {
    SaveResult result;
    // Nothing to save without a record or when the view is read-only; the default result neither
    // writes nor closes.
    if (!parser_ || !view_.editable) return result;
    // Both numeric fields are checked before any field of the record changes, so a rejected entry
    // leaves the record as loaded.
    for (const auto& [field, key] : {std::pair{"volumeLine", "Volume"}, std::pair{"numberLine", "Number"}}) {
        if (!numberOrEmpty(textOf(texts, field))) {
            result.status = std::string(key) + " field must be a number.";
            return result;
        }
    }
    auto& d = parser_->data;
    d.Volume = cleanData(textOf(texts, "volumeLine"));
    d.Number = cleanData(textOf(texts, "numberLine"));
    d.Series = cleanData(textOf(texts, "seriesLine"));
    d.Title = cleanData(textOf(texts, "titleLine"));
    for (const Creator& c : kCreators) d.*c.list = creatorList(textOf(texts, c.field));
    try {
        saveRecord(*parser_, journal);
        result.wrote = true;
    } catch (const std::exception& e) {
        result.errorDialog = std::string("Failed to save metadata!\n\n") + e.what();
    }
    // close is set whether the write succeeded or not; a failure reaches the window through
    // errorDialog.
    result.close = true;
    return result;
}

EditorModel::SaveResult EditorModel::saveBulk(const std::map<std::string, std::string>& texts,
                                              bool bulkVolume,
                                              const std::function<void(const std::string&)>& progress,
                                              SaveJournal* journal) {
    SaveResult result;
    if (!view_.editable) return result;
    std::optional<std::string> series;
    std::map<const Creator*, std::vector<std::string>> creators;
    // A blank series or creator text leaves that field as each file has it; it does not clear it.
    if (std::string s = cleanData(textOf(texts, "seriesLine")); !s.empty()) series = s;
    for (const Creator& c : kCreators)
        if (auto names = creatorList(textOf(texts, c.field)); !names.empty()) creators[&c] = names;

    std::vector<long long> volumes;
    if (bulkVolume) {
        const VolumeInput input = parseVolumeInput(textOf(texts, "volumeLine"), files_.size());
        if (!input.error.empty()) {
            result.status = input.error;
            return result;
        }
        volumes = input.volumes;
    }
    if (!series && creators.empty() && volumes.empty()) {
        result.status = "No changes to apply.";
        return result;
    }

    std::vector<std::string> errors;
    const size_t total = files_.size();
    for (size_t i = 0; i < total; ++i) {
        const std::string& file = files_[i];
        const std::string name = fileNameOf(file);
        if (progress)
            progress("Processing " + std::to_string(i + 1) + "/" + std::to_string(total) + ": " + name);
        try {
            sources::MetadataParser record(file);
            // A RAR file is listed as an error and skipped. The loop goes on with the next file,
            // as it does after any exception.
            if (record.format && isRar(*record.format)) {
                errors.push_back(name + ": CBR is read-only");
                continue;
            }
            if (series) record.data.Series = *series;
            for (const auto& [creator, names] : creators) record.data.*(creator->list) = names;
            // volumes[i] matches files_[i] because both follow the sorted order: "5" for files a,
            // b, c gives 5, 6, 7.
            if (!volumes.empty()) record.data.Volume = std::to_string(volumes[i]);
            saveRecord(record, journal);
            // wrote turns true once any file is saved, even if others fail.
            result.wrote = true;
        } catch (const std::exception& e) {
            errors.push_back(name + ": " + e.what());
        }
    }
    if (!errors.empty()) {
        std::string text = "Some files failed to save:\n\n";
        // At most ten errors are listed. With 13 errors, the dialog shows ten lines and "...and 3
        // more".
        for (size_t i = 0; i < errors.size() && i < 10; ++i) text += (i ? "\n" : "") + errors[i];
        if (errors.size() > 10) text += "\n...and " + std::to_string(errors.size() - 10) + " more";
        result.errorDialog = text;
        // close stays false when any file failed.
        result.status = "Errors occurred.";
        return result;
    }
    result.status = "Successfully updated " + std::to_string(total) + " files.";
    result.close = true;
    return result;
}

}  // namespace gui
