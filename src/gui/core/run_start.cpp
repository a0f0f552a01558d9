/*
 * Decides what a press of "Make my book" does. It checks, in order, for an empty list, for no
 * source rows, for a custom resolution left at zero, and then for a MOBI format without KindleGen.
 */
#include "gui/core/run_start.h"

#include "gui/core/form_model.h"
#include "gui/core/job_list_rules.h"

namespace gui {

RunStart decideRunStart(int rows, const std::vector<std::string>& sources, const FormModel& form,
                        bool kindleGen) {
    RunStart start;
    auto refuse = [&](const char* sentence, bool clearList) {
        start.action = RunStart::Action::Refuse;
        start.refusal = sentence;
        start.clearList = clearList;
        // Returns a copy of start, so a refusal also carries any save folder set before it.
        return start;
    };
    if (rows == 0) return refuse("No files selected! Please choose files to convert.", false);
    if (sources.empty()) return refuse("Drop in a book or choose a file first.", false);
    start.targetDirectory = form.targetDirectory;
    // A partially checked box replaces the form's folder with one named after the first source's
    // folder, which may not exist yet, hence the request to make it.
    if (form.value("defaultOutputFolderBox") == PartiallyChecked) {
        start.targetDirectory = besideFolder(sources.front());
        start.makeTargetDirectory = true;
    }
    // Of the three refusals, only this one clears the list.
    if (form.currentMode == 3 && (form.value("widthBox") == 0 || form.value("heightBox") == 0))
        return refuse("Target resolution is not set!", true);
    if (form.currentFormatValue().find("MOBI") != std::string::npos && !kindleGen)
        start.action = RunStart::Action::FindKindleGen;
    return start;
}

}  // namespace gui
