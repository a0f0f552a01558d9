#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

namespace pdf {

// One worker's share of a PDF: the worker opens the file itself and handles one
// contiguous segment of pages (see pdfSegment).
struct PdfWorkItem {
    int worker = 0;
    int workers = 1;
    std::filesystem::path pdf;
    std::filesystem::path output;
    double width = 0;  // target size in pixels, may be fractional
    double height = 0;
    bool pdfwidth = false;
};

// Pages [first, end) of worker k of c for a document of n pages.
struct PdfSegment {
    int first = 0;
    int end = 0;
};
PdfSegment pdfSegment(int pages, int workers, int worker);

// Fills `output` with one image per page: "p-N.png" rendered at the target size when
// any page has text, several images, or an image without a colour space or in CCITT
// fax; otherwise each page's image written unchanged as "p-N.<its format>" (CMYK
// images as RGB PNG; a page without an image is drawn). The pages are shared out over one
// worker per processor. A page MuPDF cannot load fails the call with
// "Page N of <file> could not be read: <reason>".
// Throws std::runtime_error (or model::UserWarning) with MuPDF's reason on failure.
// A stop requested on `stop` aborts the pages being drawn and ends the call with
// platform::Cancelled.
void mupdf_pdf_process_pages_parallel(const std::filesystem::path& pdf, const std::filesystem::path& output,
                                      double width, double height, bool pdfwidth, std::stop_token stop = {});

// The number of pages the document counts. Throws std::runtime_error when it cannot be
// opened.
int pdfPageCount(const std::filesystem::path& pdf);

// True when the document must be rendered rather than have its page images extracted.
bool pdfNeedsRendering(const std::filesystem::path& pdf);

// The two worker operations; each handles the item's segment and prints its range.
// They stop before the next page once `stop` is requested.
void render_page(const PdfWorkItem& item, std::stop_token stop = {});
void extract_page(const PdfWorkItem& item, std::stop_token stop = {});

// The document's own title and author ("" when absent).
struct PdfDocumentInfo {
    std::string title;
    std::string author;
};
PdfDocumentInfo pdfDocumentInfo(const std::filesystem::path& pdf);

}  // namespace pdf
