#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/metadata.h"

namespace gui {

class SaveJournal;

// The metadata editor without its dialog: which files it edits, what each field shows,
// and what a save writes. Loading and saving open archives and start programs: the
// dialog runs them on a worker and shows the results.
class EditorModel {
public:
    // The eight fields, by the object names of the dialog's line edits, in row order.
    static const std::vector<std::string>& fieldNames();

    struct Field {
        std::string text;
        std::string placeholder;
        std::string toolTip;  // rich text
        bool enabled = true;
    };
    struct View {
        bool editable = true;  // the fields and Save may be used
        bool bulkVolumeVisible = false;
        std::string status;
        std::map<std::string, Field> fields;
    };

    // What a save did: the status line, an error dialog's text (plain, empty for none),
    // whether the dialog closes, and whether anything was written.
    struct SaveResult {
        std::string status;
        std::string errorDialog;
        bool close = false;
        bool wrote = false;
    };

    // Reads the metadata of the files (sorted first). Throws with a finished sentence
    // when one of them cannot be read (a RAR archive opens read-only instead).
    void load(std::vector<std::string> files);
    const View& view() const { return view_; }
    const std::vector<std::string>& files() const { return files_; }
    bool bulkMode() const { return bulkMode_; }

    // The field texts and the bulk volume box as a person left them. Checks them and
    // says what is wrong without writing (status set, `wrote` false, dialog open); or
    // writes every file, reporting "Processing i/n: name" before each, and records the
    // folders of archive saves in `journal` while they run.
    SaveResult save(const std::map<std::string, std::string>& texts, bool bulkVolume,
                    const std::function<void(const std::string& status)>& progress = {},
                    SaveJournal* journal = nullptr);

    // The bulk tool tip of a field: every file's value, or for more than 20 files how
    // many files hold each value.
    static std::string bulkToolTip(const std::string& label, const std::vector<std::string>& names,
                                   const std::vector<std::string>& values);

private:
    SaveResult saveBulk(const std::map<std::string, std::string>& texts, bool bulkVolume,
                        const std::function<void(const std::string&)>& progress, SaveJournal* journal);
    SaveResult saveSingle(const std::map<std::string, std::string>& texts, SaveJournal* journal);
    void showRecord(const sources::ComicInfoData& data);

    std::vector<std::string> files_;
    bool bulkMode_ = false;
    std::unique_ptr<sources::MetadataParser> parser_;
    View view_;
};

// Writes a record back, with the archive's folder recorded in `journal` while it runs.
void saveRecord(sources::MetadataParser& record, SaveJournal* journal);

}  // namespace gui
