#pragma once

#include <string>
#include <vector>

#include "preflight/report.h"

// The window's message rows and progress bar, as text: what a row says and how it is
// marked up, what a progress command asks for, and how scan results read.
namespace gui {

struct Row {
    std::string text;  // in the window's markup: outside text already escaped
    std::string kind;  // "info", "warning", "error", "success", another word, or empty
};

// Text from outside the window (paths, file names, program output) as markup that shows
// it literally.
std::string plainText(const std::string& text);

// The badge a row of that kind starts with: "INFO", "CHECK", "ERROR", "READY", "NOTE" for
// any other non-empty kind, empty for none.
std::string badge(const std::string& kind);
// The row's markup: "<b>BADGE:</b> " in front of the message when there is a badge.
std::string rowMarkup(const std::string& message, const std::string& kind);

// The window's own lines about missing or old programs.
std::string sevenZipMissingRow();    // at start, without tar and 7-Zip
std::string sevenZipForEditorRow();  // the editor opened without 7-Zip
std::string kindleGenOutdatedRow();  // KindleGen older than 2.9
std::string kindleGenMissingRow();   // a MOBI run without KindleGen

// A command of the progress sink for the bar.
struct ProgressCommand {
    enum Kind { Tick, Start, Caption } kind = Caption;
    int maximum = 0;      // Start: the bar's maximum (the count less one; 0 is the busy bar)
    std::string caption;  // Caption: the text to show, as given
};
ProgressCommand parseProgressCommand(const std::string& command);
// A caption as the bar's format text, which reads "%" as the start of a placeholder.
std::string progressFormat(const std::string& caption);

// The rows that show the results of a safety scan of the listed sources: per report a
// summary row, its first 8 issues and how many more, then the verdict.
std::vector<Row> scanResultRows(const std::vector<preflight::PreflightReport>& reports);

}  // namespace gui
