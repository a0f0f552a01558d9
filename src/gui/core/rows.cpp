/*
 * Turns the window's messages into its row markup. Outside text is HTML-escaped, a row's kind
 * picks the bold badge in front of it, and the fixed lines about missing tools carry links from
 * branding. It also reads the progress sink's command strings. It builds the rows of a safety scan
 * from preflight reports: each report's worst issue sets the kind of its summary row, and the
 * totals over all reports set the closing verdict.
 */
#include "gui/core/rows.h"

#include <algorithm>

#include "gui/core/branding.h"
#include "gui/core/job_list_rules.h"
#include "platform/text.h"

namespace gui {

std::string plainText(const std::string& text) {
    return platform::htmlEscape(text);
}

std::string badge(const std::string& kind) {
    if (kind.empty()) return {};
    if (kind == "info") return "INFO";
    // A warning shows the badge CHECK; any unknown non-empty kind falls through to NOTE.
    if (kind == "warning") return "CHECK";
    if (kind == "error") return "ERROR";
    if (kind == "success") return "READY";
    return "NOTE";
}

std::string rowMarkup(const std::string& message, const std::string& kind) {
    const std::string b = badge(kind);
    // Only an empty kind leaves the message without a badge.
    return b.empty() ? message : "<b>" + b + ":</b> " + message;
}

std::string sevenZipMissingRow() {
    return std::string("<a href=\"") + branding::SEVEN_ZIP_URL +
           "\">Install 7-Zip from the official site</a> only if you use CBR, RAR, CB7, or 7Z. EPUB, CBZ, "
           "ZIP, and PDF "
           "already work.";
}

std::string sevenZipForEditorRow() {
    return std::string("<a href=\"") + branding::SEVEN_ZIP_URL +
           "\">Install 7-Zip from the official site</a> to edit details inside CBR, RAR, CB7, and 7Z files.";
}

std::string kindleGenOutdatedRow() {
    return std::string("Your <a href=\"") + branding::KINDLEGEN_URL +
           "\">KindleGen</a> is outdated! MOBI conversion might fail.";
}

std::string kindleGenMissingRow() {
    return std::string("Older Kindle/MOBI files need the free tools included with <a href=\"") +
           branding::KINDLE_PREVIEWER_URL +
           "\"><b>Amazon Kindle Previewer</b></a>. Install it and reopen the Forge, or choose "
           "<b>Kindle book, no extra tools — AZW3</b>, which the Forge makes on its own, or an EPUB option.";
}

ProgressCommand parseProgressCommand(const std::string& command) {
    // Example: "tick" advances the bar, "5" starts it with a maximum of 4, and "Step 2" becomes a
    // caption.
    if (command == "tick") return {ProgressCommand::Tick, 0, {}};
    // At most nine ASCII digits, so stoi cannot overflow an int and no sign or space counts as a
    // number.
    const bool digits =
        !command.empty() && command.size() <= 9 &&
        std::all_of(command.begin(), command.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) return {ProgressCommand::Start, std::stoi(command) - 1, {}};
    return {ProgressCommand::Caption, 0, command};
}

std::string progressFormat(const std::string& caption) {
    // Doubling each "%" makes a caption such as "50% done" show literally.
    return platform::replaceAll(caption, "%", "%%");
}

std::vector<Row> scanResultRows(const std::vector<preflight::PreflightReport>& reports) {
    std::vector<Row> rows;
    size_t errors = 0, warnings = 0;
    for (const auto& report : reports) {
        const size_t e = report.errors().size(), w = report.warnings().size();
        errors += e;
        warnings += w;
        // A report with any error gives an error row; otherwise any warning gives a warning row.
        const std::string kind = e ? "error" : w ? "warning" : "info";
        rows.push_back(
            {"<b>" + plainText(shortName(report.source)) + "</b>: " + plainText(report.summary()), kind});
        // Only the first 8 issues get rows: 11 issues show 8 and then "…and 3 more issue(s).".
        const size_t shown = std::min<size_t>(report.issues.size(), 8);
        for (size_t i = 0; i < shown; ++i)
            rows.push_back({plainText(report.issues[i].display()), report.issues[i].severity});
        if (report.issues.size() > shown)
            rows.push_back(
                {"…and " + std::to_string(report.issues.size() - shown) + " more issue(s).", "warning"});
    }
    // The totals over all reports decide the verdict, so one error in any report blocks the whole
    // scan.
    if (errors > 0)
        rows.push_back({"<b>Scan blocked:</b> " + std::to_string(errors) +
                            " issue(s) must be fixed before safe conversion.",
                        "error"});
    else if (warnings > 0)
        rows.push_back({"<b>Scan passed:</b> review " + std::to_string(warnings) +
                            " possible issue(s) before conversion.",
                        "warning"});
    else
        rows.push_back({"<b>Scan passed:</b> no likely blank-page causes found.", "info"});
    return rows;
}

}  // namespace gui
