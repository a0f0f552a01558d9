#include "pdf/pdf_reader.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "model/console.h"
#include "model/errors.h"
#include "platform/cancel.h"
#include "platform/misc.h"
#include "platform/task_pool.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace pdf {

namespace {

// MuPDF's cache of decoded resources, per worker. Every page is visited once, so a large
// cache buys nothing and would multiply by the number of processors.
constexpr size_t kStoreBytes = 64u << 20;

// Each task gets a context of its own: nothing is shared between threads, so no locks.
class Context {
public:
    Context() : ctx_(fz_new_context(nullptr, nullptr, kStoreBytes)) {
        if (!ctx_) throw std::runtime_error("MuPDF could not be started.");
        // The engine prints nothing itself: MuPDF's errors come back as exceptions, and
        // its warnings about repaired files are of no use to the reader.
        fz_set_error_callback(
            ctx_, [](void*, const char*) {}, nullptr);
        fz_set_warning_callback(
            ctx_, [](void*, const char*) {}, nullptr);
    }
    ~Context() { fz_drop_context(ctx_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    fz_context* get() const { return ctx_; }

private:
    fz_context* ctx_;
};

// Runs MuPDF calls and turns a MuPDF error into std::runtime_error. `f` must hold no
// C++ objects of its own: a MuPDF error leaves it by longjmp. Resources it creates go
// into holders owned by the caller.
template <class F>
[[gnu::noinline]] void mu(fz_context* ctx, F&& f) {
    std::string error;
    volatile bool failed = false;
    fz_try(ctx) {
        f();
    }
    fz_catch(ctx) {
        failed = true;
        error = fz_caught_message(ctx);
    }
    if (failed) throw std::runtime_error(error);
}

struct Document {
    fz_context* ctx;
    pdf_document* doc = nullptr;
    ~Document() { pdf_drop_document(ctx, doc); }
};

struct PageResources {
    fz_context* ctx;
    fz_page* page = nullptr;
    fz_pixmap* pixmap = nullptr;
    fz_pixmap* converted = nullptr;
    fz_image* image = nullptr;
    fz_buffer* buffer = nullptr;
    fz_stext_page* text = nullptr;
    ~PageResources() {
        fz_drop_stext_page(ctx, text);
        fz_drop_buffer(ctx, buffer);
        fz_drop_image(ctx, image);
        fz_drop_pixmap(ctx, converted);
        fz_drop_pixmap(ctx, pixmap);
        fz_drop_page(ctx, page);
    }
};

void openDocument(Document& d, const fs::path& pdf, int& pages) {
    bool locked = false;
    mu(d.ctx, [&] {
        d.doc = pdf_open_document(d.ctx, pdf.c_str());
        locked = pdf_needs_password(d.ctx, d.doc) != 0;
        if (!locked) pages = pdf_count_pages(d.ctx, d.doc);
    });
    if (locked) throw std::runtime_error("The PDF file is protected by a password.");
}

// An image XObject reached from a page, with the names the rendering choice looks at.
struct PageImage {
    pdf_obj* object = nullptr;
    const char* colorspace = "";
    const char* filter = "";
};

bool sameObject(fz_context* ctx, pdf_obj* a, pdf_obj* b) {
    const int na = pdf_to_num(ctx, a);
    return na > 0 ? na == pdf_to_num(ctx, b) : a == b;
}

// The images of a page's resources, including those of its form XObjects, each once.
// Called inside mu(): plain data only.
void scanResources(fz_context* ctx, pdf_obj* resources, std::vector<PageImage>* images,
                   std::vector<pdf_obj*>* forms, int depth) {
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    const int n = pdf_dict_len(ctx, xobjects);
    for (int i = 0; i < n; ++i) {
        pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
        pdf_obj* subtype = pdf_dict_get(ctx, x, PDF_NAME(Subtype));
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) {
            bool seen = false;
            for (auto& known : *images) seen = seen || sameObject(ctx, known.object, x);
            if (seen) continue;
            PageImage image;
            image.object = x;
            pdf_obj* cs = pdf_dict_geta(ctx, x, PDF_NAME(ColorSpace), PDF_NAME(CS));
            if (pdf_is_array(ctx, cs)) cs = pdf_array_get(ctx, cs, 0);
            image.colorspace = pdf_to_name(ctx, cs);
            pdf_obj* filter = pdf_dict_geta(ctx, x, PDF_NAME(Filter), PDF_NAME(F));
            if (pdf_is_array(ctx, filter)) filter = pdf_array_get(ctx, filter, 0);
            image.filter = pdf_to_name(ctx, filter);
            images->push_back(image);
        } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Form)) && depth < 32) {
            bool seen = false;
            for (auto* f : *forms) seen = seen || sameObject(ctx, f, x);
            if (seen) continue;
            forms->push_back(x);
            scanResources(ctx, pdf_dict_get(ctx, x, PDF_NAME(Resources)), images, forms, depth + 1);
        }
    }
}

std::vector<PageImage> pageImages(Document& d, int number) {
    std::vector<PageImage> images;
    std::vector<pdf_obj*> forms;
    images.reserve(4);
    forms.reserve(4);
    mu(d.ctx, [&] {
        pdf_obj* page = pdf_lookup_page_obj(d.ctx, d.doc, number);
        scanResources(d.ctx, pdf_dict_get_inheritable(d.ctx, page, PDF_NAME(Resources)), &images, &forms, 0);
    });
    return images;
}

bool isSpace(int c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool pageHasText(Document& d, int number) {
    PageResources r{d.ctx};
    bool found = false;
    mu(d.ctx, [&] {
        r.page = fz_load_page(d.ctx, &d.doc->super, number);
        fz_stext_options options{};
        options.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
        r.text = fz_new_stext_page_from_page(d.ctx, r.page, &options);
        for (fz_stext_block* b = r.text->first_block; b && !found; b = b->next) {
            if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
            for (fz_stext_line* l = b->u.t.first_line; l && !found; l = l->next)
                for (fz_stext_char* c = l->first_char; c && !found; c = c->next) found = !isSpace(c->c);
        }
    });
    return found;
}

// The sentence for a page MuPDF cannot load: a page missing from a comic is lost
// content, so it fails the job rather than leaving a shorter book.
std::string unreadablePage(int number, const fs::path& pdf, const std::string& reason) {
    std::string text = "Page " + std::to_string(number + 1) + " of " +
                       platform::toValidUtf8(pdf.filename().string()) +
                       " could not be read: " + platform::toValidUtf8(reason);
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

// MuPDF draws a page whose object or resources are damaged as an empty page rather than
// failing: such a page is refused here, before it could pass as a blank one.
void checkPageObject(Document& d, int number) {
    mu(d.ctx, [&] {
        pdf_obj* page = pdf_lookup_page_obj(d.ctx, d.doc, number);
        if (!pdf_is_dict(d.ctx, page)) fz_throw(d.ctx, FZ_ERROR_GENERIC, "its page object is damaged");
        pdf_obj* type = pdf_dict_get(d.ctx, page, PDF_NAME(Type));
        if (type && !pdf_name_eq(d.ctx, type, PDF_NAME(Page)))
            fz_throw(d.ctx, FZ_ERROR_GENERIC, "its page object is damaged");
        pdf_obj* resources = pdf_dict_get_inheritable(d.ctx, page, PDF_NAME(Resources));
        if (resources && !pdf_is_dict(d.ctx, resources))
            fz_throw(d.ctx, FZ_ERROR_GENERIC, "its resources are damaged");
        pdf_obj* contents = pdf_dict_get(d.ctx, page, PDF_NAME(Contents));
        if (contents && !pdf_is_stream(d.ctx, contents) && !pdf_is_array(d.ctx, contents))
            fz_throw(d.ctx, FZ_ERROR_GENERIC, "its content is damaged");
    });
}

bool needsRenderingPage(Document& d, int i) {
    checkPageObject(d, i);
    const auto images = pageImages(d, i);
    if (images.size() > 1) return true;
    if (images.size() == 1 &&
        (*images[0].colorspace == '\0' || std::string_view(images[0].filter) == "CCITTFaxDecode"))
        return true;
    return pageHasText(d, i);
}

bool needsRendering(Document& d, int pages, const fs::path& pdf) {
    for (int i = 0; i < pages; ++i) {
        bool render = false;
        try {
            render = needsRenderingPage(d, i);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(unreadablePage(i, pdf, e.what()));
        }
        if (render) return true;
    }
    return false;
}

std::string pageFile(const fs::path& folder, int number, const char* extension) {
    return (folder / ("p-" + std::to_string(number) + "." + extension)).string();
}

// Formats MuPDF passes through unchanged: those a page may be in. Anything else (JPEG 2000,
// TIFF, ...) is written as PNG, so that every page of the document becomes a page of the
// book instead of a file that is later removed as no page.
const char* storedExtension(int type) {
    switch (type) {
        case FZ_IMAGE_JPEG:
            return "jpeg";
        case FZ_IMAGE_PNG:
            return "png";
        case FZ_IMAGE_GIF:
            return "gif";
        default:
            return nullptr;
    }
}

void renderOne(Document& d, int number, const PdfWorkItem& item, std::stop_token stop) {
    PageResources r{d.ctx};
    const std::string path = pageFile(item.output, number, "png");
    // A stop aborts the drawing of a heavy page midway instead of after it.
    fz_cookie cookie{};
    std::stop_callback abortOnStop(stop, [&cookie] { cookie.abort = 1; });
    struct Device {
        fz_context* ctx;
        fz_device* device = nullptr;
        ~Device() { fz_drop_device(ctx, device); }
    } draw{d.ctx};
    mu(d.ctx, [&] {
        r.page = fz_load_page(d.ctx, &d.doc->super, number);
        const fz_rect box = fz_bound_page(d.ctx, r.page);
        const float w = box.x1 - box.x0;
        const float h = box.y1 - box.y0;
        const double zoom = (!item.pdfwidth || w > h) ? item.height / h : item.width / w;
        const fz_matrix ctm = fz_scale(static_cast<float>(zoom), static_cast<float>(zoom));
        // What fz_new_pixmap_from_page does, with the cookie it has no room for.
        const fz_irect bbox = fz_round_rect(fz_transform_rect(box, ctm));
        r.pixmap = fz_new_pixmap_with_bbox(d.ctx, fz_device_rgb(d.ctx), bbox, nullptr, 0);
        fz_clear_pixmap_with_value(d.ctx, r.pixmap, 0xFF);
        draw.device = fz_new_draw_device(d.ctx, ctm, r.pixmap);
        fz_run_page(d.ctx, r.page, draw.device, fz_identity, &cookie);
        fz_close_device(d.ctx, draw.device);
        if (cookie.abort) return;
        fz_save_pixmap_as_png(d.ctx, r.pixmap, path.c_str());
    });
    platform::throwIfStopped(stop);
}

void extractOne(Document& d, int number, const PdfWorkItem& item, std::stop_token stop) {
    const auto images = pageImages(d, number);
    if (images.size() > 1)
        throw model::UserWarning(
            "mupdf_pdf_extract_page_image() function can be used only with single image pages.");
    // A page without an image of its own (a blank or drawn page of a scanned book) is
    // still a page of the book: it is drawn instead of being left out.
    if (images.empty()) {
        renderOne(d, number, item, stop);
        return;
    }

    PageResources r{d.ctx};
    const std::string png = pageFile(item.output, number, "png");
    // Filled inside mu() with the stored format's extension, or null for PNG.
    const char* extension = nullptr;
    std::string stored;
    mu(d.ctx, [&] {
        r.image = pdf_load_image(d.ctx, d.doc, images[0].object);
        if (fz_colorspace_is_cmyk(d.ctx, r.image->colorspace)) {
            r.pixmap = fz_get_pixmap_from_image(d.ctx, r.image, nullptr, nullptr, nullptr, nullptr);
            r.converted = fz_convert_pixmap(d.ctx, r.pixmap, fz_device_rgb(d.ctx), nullptr, nullptr,
                                            fz_default_color_params, 0);
            fz_save_pixmap_as_png(d.ctx, r.converted, png.c_str());
            return;
        }
        fz_compressed_buffer* compressed = fz_compressed_image_buffer(d.ctx, r.image);
        extension = compressed ? storedExtension(compressed->params.type) : nullptr;
        if (extension) {
            r.buffer = fz_keep_buffer(d.ctx, compressed->buffer);
        } else {
            r.buffer = fz_new_buffer_from_image_as_png(d.ctx, r.image, fz_default_color_params);
        }
    });
    if (!r.buffer) return;  // CMYK, already written
    const std::string path = extension ? pageFile(item.output, number, extension) : png;
    mu(d.ctx, [&] { fz_save_buffer(d.ctx, r.buffer, path.c_str()); });
}

template <class PerPage>
void processSegment(const PdfWorkItem& item, std::stop_token stop, PerPage perPage) {
    Context context;
    Document d{context.get()};
    int pages = 0;
    openDocument(d, item.pdf, pages);
    const PdfSegment segment = pdfSegment(pages, item.workers, item.worker);
    for (int i = segment.first; i < segment.end; ++i) {
        if (stop.stop_requested()) return;
        try {
            checkPageObject(d, i);
            perPage(d, i, item, stop);
        } catch (const model::UserWarning&) {
            throw;
        } catch (const platform::Cancelled&) {
            throw;
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(unreadablePage(i, item.pdf, e.what()));
        }
    }
    const int last = segment.end > segment.first ? segment.end - 1 : segment.first - 1;
    model::print("Processed page numbers " + std::to_string(segment.first) + " through " +
                 std::to_string(last));
}

}  // namespace

PdfSegment pdfSegment(int pages, int workers, int worker) {
    const int size = pages / std::max(workers, 1) + 1;
    const int first = worker * size;
    return {first, std::min(first + size, pages)};
}

bool pdfNeedsRendering(const fs::path& pdf) {
    Context context;
    Document d{context.get()};
    int pages = 0;
    openDocument(d, pdf, pages);
    return needsRendering(d, pages, pdf);
}

int pdfPageCount(const fs::path& pdf) {
    Context context;
    Document d{context.get()};
    int pages = 0;
    openDocument(d, pdf, pages);
    return pages;
}

void render_page(const PdfWorkItem& item, std::stop_token stop) {
    processSegment(item, stop, renderOne);
}

void extract_page(const PdfWorkItem& item, std::stop_token stop) {
    processSegment(item, stop, extractOne);
}

void mupdf_pdf_process_pages_parallel(const fs::path& pdf, const fs::path& output, double width,
                                      double height, bool pdfwidth, std::stop_token stop) {
    platform::Timer timer;
    const bool render = pdfNeedsRendering(pdf);
    const int workers = static_cast<int>(platform::TaskPool::defaultWorkers());
    model::print("Starting " + std::to_string(workers) + " processes for '" + pdf.string() + "'.");

    std::optional<model::TaskError> firstError;
    {
        platform::TaskPool pool(static_cast<unsigned>(workers), stop);
        for (int k = 0; k < workers; ++k) {
            PdfWorkItem item{k, workers, pdf, output, width, height, pdfwidth};
            pool.submit(
                [item, render](std::stop_token stop) -> std::optional<model::TaskError> {
                    try {
                        if (render)
                            render_page(item, stop);
                        else
                            extract_page(item, stop);
                        return std::nullopt;
                    } catch (const platform::Cancelled&) {
                        return std::nullopt;
                    } catch (const std::exception& e) {
                        return model::TaskError{
                            e.what(), item.pdf.string() + ", worker " + std::to_string(item.worker)};
                    }
                },
                [&](std::optional<model::TaskError> error) {
                    if (error && !firstError) {
                        firstError = std::move(error);
                        pool.cancel();
                    }
                });
        }
        pool.wait();
    }
    platform::throwIfStopped(stop);
    if (firstError) throw std::runtime_error(firstError->message);
    model::print("MuPDF: " + platform::formatSeconds(timer.seconds()) + " sec");
}

PdfDocumentInfo pdfDocumentInfo(const fs::path& pdf) {
    Context context;
    Document d{context.get()};
    int pages = 0;
    openDocument(d, pdf, pages);
    char title[1024] = {};
    char author[1024] = {};
    mu(d.ctx, [&] {
        if (fz_lookup_metadata(d.ctx, &d.doc->super, FZ_META_INFO_TITLE, title, sizeof title) < 0)
            title[0] = '\0';
        if (fz_lookup_metadata(d.ctx, &d.doc->super, FZ_META_INFO_AUTHOR, author, sizeof author) < 0)
            author[0] = '\0';
    });
    // The document's own text enters as UTF-8 here (a value cut at the buffer's end may
    // end inside a character).
    return {platform::toValidUtf8(title), platform::toValidUtf8(author)};
}

}  // namespace pdf
