#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the window says about the outcome of its work: the books a run wrote, the
// sources it deleted, a failed book's sentence, the spread tool's finds and the editor's
// saves. Plain sentences: the window escapes them for its markup.
namespace gui {

// "Wrote <path>", and when the book's planned name was taken, "Wrote <path> (<taken
// file name> was already there, so the book took another name)".
std::string wroteSentence(const std::filesystem::path& written, const std::optional<std::string>& takenName);

// The name of the book file a source gives before any collision: its file name without
// the extension, or a folder's whole name.
std::string sourceStem(const std::filesystem::path& source, bool sourceIsFolder);

// The file name that was already there when the engine wrote `written` under another
// name ("Book.cbz" for "Book_ozm0.cbz"): the engine adds "_ozm" and a number to a taken
// name. Nothing when the written name is the planned one: it carries no such suffix, it
// is the source's own name (a source called "Book_ozm0"), or the plain name is not there.
std::optional<std::string> takenName(const std::filesystem::path& written, const std::string& sourceStem,
                                     const std::function<bool(const std::filesystem::path&)>& exists);

// The row of a source that delete-originals removed after its book was complete.
std::string deletedSentence(const std::filesystem::path& source);

// A failure sentence of the engine as one row of the window: severity words the row's
// badge already says ("ERROR: ") are dropped from each line, and lines the job's rows
// already show are left out. Empty when nothing new is left.
std::string failureRowText(const std::string& sentence, const std::vector<std::string>& shownRows);
// A line without a leading severity word ("ERROR: ", "WARNING: ", "INFO: ").
std::string withoutSeverityWord(const std::string& line);

// The spread tool found no pair of facing pages that both carry artwork at their edge.
std::string noSpreadsSentence(const std::string& bookName);
// Which pages the preview "label-NNNN.png" shows, counted from 1, and where it is in the
// list: "Pages 3 and 4 · pair 2 of 5".
std::string spreadPairCaption(const std::string& previewName, int k, int n);

// The editor's title for the file or files it edits, and the row of a save that worked.
std::string editorTitle(const std::vector<std::string>& files);
std::string editorSavedSentence(const std::vector<std::string>& files);

}  // namespace gui
