// PDF reading: the document's information, the render-or-extract decision, and the
// pages drawn at a small size.
#include <exception>

#include "fuzz_support.h"
#include "model/console.h"
#include "pdf/pdf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static's initializer runs once per process and replaces the console with one that
    // discards each line.
    static const bool quiet = [] {
        model::setConsole([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    fuzzing::clearScratch();
    const auto file = fuzzing::scratch() / "in.pdf";
    const auto out = fuzzing::scratch() / "pages";
    fuzzing::writeBytes(file, fuzzing::asText(data, size));
    // The page folder is made anew for each input, since clearScratch above removed the previous
    // one.
    std::filesystem::create_directory(out);
    try {
        (void)pdf::pdfDocumentInfo(file);
        const bool render = pdf::pdfNeedsRendering(file);
        pdf::PdfWorkItem item;
        item.pdf = file;
        item.output = out;
        item.width = 48;
        item.height = 64;
        // render_page is used when pdfNeedsRendering says so, and extract_page otherwise; an
        // exception from either counts as an answer, not a finding.
        if (render) pdf::render_page(item);
        else pdf::extract_page(item);
    } catch (const std::exception&) {
    }
    return 0;
}
