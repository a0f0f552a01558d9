#include "pdf/pdf_writer.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "model/console.h"
#include "platform/cancel.h"
#include "platform/file_system.h"
#include "platform/misc.h"
#include "platform/natural_sort.h"
#include "platform/text.h"

namespace pdf {

namespace fs = std::filesystem;

namespace {

void ignoreMessage(void*, const char*) {}

// The pages of a volume: a top-down walk with every folder's files and sub-folders in
// the file manager's natural order.
void collectPages(const fs::path& folder, std::vector<fs::path>& pages) {
    std::vector<std::string> dirs, files;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.is_directory())
            dirs.push_back(e.path().filename().string());
        else if (e.is_regular_file())
            files.push_back(e.path().filename().string());
    }
    std::sort(dirs.begin(), dirs.end(), platform::osSortLess);
    std::sort(files.begin(), files.end(), platform::osSortLess);
    for (const auto& f : files) pages.push_back(folder / f);
    for (const auto& d : dirs) collectPages(folder / d, pages);
}

// Owns a MuPDF context and document; MuPDF reports errors by longjmp, so every call
// below sits inside fz_try and no C++ object with a destructor lives in those blocks.
class PdfBuilder {
public:
    PdfBuilder() {
        ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        if (!ctx_) throw std::runtime_error("Cannot start the PDF library.");
        // The engine never writes to the console; failures come back as exceptions.
        fz_set_warning_callback(ctx_, ignoreMessage, nullptr);
        fz_set_error_callback(ctx_, ignoreMessage, nullptr);
        fz_try(ctx_) doc_ = pdf_create_document(ctx_);
        fz_catch(ctx_) failed_ = true;
        if (failed_) {
            fz_drop_context(ctx_);
            throw std::runtime_error("Cannot create a PDF document.");
        }
    }
    ~PdfBuilder() {
        pdf_drop_document(ctx_, doc_);
        fz_drop_context(ctx_);
    }
    PdfBuilder(const PdfBuilder&) = delete;
    PdfBuilder& operator=(const PdfBuilder&) = delete;

    // A new document has no information dictionary yet; the first entry creates it.
    void setInfo(pdf_obj* key, const std::string& value) {
        const char* v = value.c_str();
        fz_try(ctx_) {
            pdf_obj* trailer = pdf_trailer(ctx_, doc_);
            pdf_obj* info = pdf_dict_get(ctx_, trailer, PDF_NAME(Info));
            if (!info) {
                info = pdf_add_new_dict(ctx_, doc_, 2);
                pdf_dict_put_drop(ctx_, trailer, PDF_NAME(Info), info);
            }
            pdf_dict_put_text_string(ctx_, info, key, v);
        }
        fz_catch(ctx_) fail("Cannot set the PDF document information: ");
    }

    // A fixed file identifier (both halves the same, as for a file never updated), so
    // that the writer does not make one from the time.
    void setId(const std::string& bytes) {
        fz_try(ctx_) {
            pdf_obj* id = pdf_new_array(ctx_, doc_, 2);
            pdf_dict_put_drop(ctx_, pdf_trailer(ctx_, doc_), PDF_NAME(ID), id);
            pdf_array_push_drop(ctx_, id, pdf_new_string(ctx_, bytes.data(), bytes.size()));
            pdf_array_push_drop(ctx_, id, pdf_new_string(ctx_, bytes.data(), bytes.size()));
        }
        fz_catch(ctx_) fail("Cannot set the PDF file identifier: ");
        fixedId_ = true;
    }

    // One page of exactly the image's pixel size in points, the image covering it.
    void addImagePage(const fs::path& file) {
        const std::string name = file.string();
        const char* cname = name.c_str();
        fz_image* image = nullptr;
        fz_device* dev = nullptr;
        pdf_obj* resources = nullptr;
        fz_buffer* contents = nullptr;
        pdf_obj* page = nullptr;
        fz_var(image);
        fz_var(dev);
        fz_var(resources);
        fz_var(contents);
        fz_var(page);
        fz_try(ctx_) {
            image = fz_new_image_from_file(ctx_, cname);
            const float w = static_cast<float>(image->w);
            const float h = static_cast<float>(image->h);
            fz_rect mediabox = fz_make_rect(0, 0, w, h);
            dev = pdf_page_write(ctx_, doc_, mediabox, &resources, &contents);
            fz_fill_image(ctx_, dev, image, fz_make_matrix(w, 0, 0, h, 0, 0), 1.0f, fz_default_color_params);
            fz_close_device(ctx_, dev);
            page = pdf_add_page(ctx_, doc_, mediabox, 0, resources, contents);
            pdf_insert_page(ctx_, doc_, -1, page);
        }
        fz_always(ctx_) {
            pdf_drop_obj(ctx_, page);
            fz_drop_buffer(ctx_, contents);
            pdf_drop_obj(ctx_, resources);
            fz_drop_device(ctx_, dev);
            fz_drop_image(ctx_, image);
        }
        fz_catch(ctx_) fail("Cannot add the image " + name + " to the PDF file: ");
    }

    // Writes to `partial`; failures name `target`, the file the user asked for.
    void save(const fs::path& partial, const fs::path& target) {
        const std::string name = target.string();
        const std::string partialName = partial.string();
        const char* cname = partialName.c_str();
        pdf_write_options opts = pdf_default_write_options;
        opts.do_compress = 1;
        opts.do_compress_images = 1;
        opts.do_compress_fonts = 1;
        opts.do_garbage = 4;  // drop unused objects, compact the xref, merge duplicate objects and streams
        opts.do_clean = 1;
        opts.dont_regenerate_id = fixedId_ ? 1 : 0;
        fz_try(ctx_) pdf_save_document(ctx_, doc_, cname, &opts);
        fz_catch(ctx_) fail("Cannot write the PDF file " + name + ": ");
    }

private:
    [[noreturn]] void fail(const std::string& what) {
        std::string message = what + fz_caught_message(ctx_);
        if (message.empty() || message.back() != '.') message += ".";
        throw std::runtime_error(message);
    }

    fz_context* ctx_ = nullptr;
    pdf_document* doc_ = nullptr;
    bool failed_ = false;
    bool fixedId_ = false;
};

}  // namespace

fs::path buildPDF(const model::ConversionOptions& opt, const fs::path& path, const std::string& title,
                  const std::string& job_progress, const fs::path& output_file) {
    platform::Timer timer;
    // Without an explicit target the PDF goes beside the volume folder, as for any folder source.
    fs::path target = output_file.empty() ? fs::path(path.string() + ".pdf") : output_file;

    std::vector<fs::path> pages;
    collectPages(path / "OEBPS" / "Images", pages);

    PdfBuilder pdf;
    pdf.setInfo(PDF_NAME(Title), title);
    if (!opt.authors.empty()) pdf.setInfo(PDF_NAME(Author), opt.authors.front());
    // A reproducible book: the identifier comes from the book's own (content-derived) one.
    if (platform::sourceDateEpoch() && !opt.uuid.empty()) {
        std::string id;
        for (char c : opt.uuid)
            if (c != '-') id += c;
        std::string bytes;
        for (std::size_t i = 0; i + 1 < id.size(); i += 2) bytes += static_cast<char>(std::stoi(id.substr(i, 2), nullptr, 16));
        pdf.setId(bytes);
    }
    for (const auto& page : pages) {
        platform::throwIfStopped(opt.stop);
        pdf.addImagePage(page);
    }

    // Written beside the target and renamed when complete, so that a failed save never
    // leaves a half-written PDF under the final name.
    const fs::path partial = platform::partialPathFor(target);
    try {
        pdf.save(partial, target);
        fs::rename(partial, target);
    } catch (...) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
    model::print(job_progress + "MuPDF output: " + platform::formatSeconds(timer.seconds()) + " sec");
    return target;
}

std::string pdfLibraryName() {
    return std::string("MuPDF ") + FZ_VERSION;
}

}  // namespace pdf
