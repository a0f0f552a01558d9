/*
 * Stages one file source into a work folder. It checks free space, then renders or extracts a PDF,
 * or unpacks an archive into the pages folder. After unpacking, a lone wrapping folder (possibly
 * next to a ComicInfo.xml) has its contents moved into a fresh work folder. An EPUB instead has
 * its page images, found through pugixml reads of container.xml, the package document and each
 * spine page, copied in spine order into a fresh work folder. Each folder made here is held by a
 * TempDirGuard, released only on the path that returns that folder.
 */
#include "jobs/work_folder_sources.h"

#include <map>
#include <pugixml.hpp>
#include <string_view>
#include <vector>

#include "jobs/shared.h"
#include "jobs/work_folder.h"
#include "model/errors.h"
#include "pdf/pdf_reader.h"
#include "platform/cancel.h"
#include "platform/file_system.h"
#include "platform/temp_dir.h"
#include "platform/text.h"
#include "sources/comic_archive.h"
#include "sources/pdf_jpg_extract.h"

namespace fs = std::filesystem;

namespace jobs {

namespace {

const char* kDiskSpace = "Not enough disk space to perform conversion. Try Temp Directory option.";
const char* kPdfFailed = "Failed to extract images from PDF file.";

// Strips a namespace prefix, so "opf:rootfile" gives "rootfile"; a name without a colon is
// returned whole.
std::string_view localName(std::string_view qualified) {
    size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Every element with that local name (any namespace prefix), in document order.
std::vector<pugi::xml_node> elementsNamed(const pugi::xml_document& doc, std::string_view name) {
    struct Collector : pugi::xml_tree_walker {
        std::string_view wanted;
        std::vector<pugi::xml_node> found;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() == pugi::node_element && localName(n.name()) == wanted) found.push_back(n);
            return true;
        }
    } collector;
    collector.wanted = name;
    // The cast is needed because pugixml's traverse is a non-const member; the walker only reads
    // nodes.
    const_cast<pugi::xml_document&>(doc).traverse(collector);
    return collector.found;
}

// Prefix test by path component: root /a/b accepts /a/b/c and /a/b itself but rejects /a/bc, which
// a plain string prefix test would accept.
bool isInside(const fs::path& root, const fs::path& candidate) {
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c)
        if (c == candidate.end() || *r != *c) return false;
    return true;
}

// The book's page images in spine order: for each page document, the largest file
// among the images it references. References that leave the book are ignored.
std::vector<fs::path> epubPageImages(const fs::path& book) {
    std::vector<fs::path> images;
    std::error_code ec;
    // Resolved so that isInside compares like with like against the weakly_canonical targets
    // below; any failure gives an empty list, and the caller then keeps the extracted tree.
    const fs::path root = fs::canonical(book, ec);
    if (ec) return images;

    pugi::xml_document container;
    if (!container.load_file((root / "META-INF" / "container.xml").c_str())) return images;
    // Only the first rootfile element is used.
    const auto rootfiles = elementsNamed(container, "rootfile");
    if (rootfiles.empty()) return images;
    const fs::path opf = fs::weakly_canonical(root / rootfiles.front().attribute("full-path").value(), ec);
    if (ec || !isInside(root, opf)) return images;

    pugi::xml_document package;
    if (!package.load_file(opf.c_str())) return images;
    std::vector<std::string> spine;
    for (const auto& itemref : elementsNamed(package, "itemref"))
        spine.push_back(itemref.attribute("idref").value());
    std::map<std::string, std::string> manifest;
    // Maps id to href for XHTML items only, so spine entries naming other media types find no
    // manifest entry and are skipped.
    struct Manifest : pugi::xml_tree_walker {
        std::map<std::string, std::string>* map;
        bool for_each(pugi::xml_node& n) override {
            if (n.type() == pugi::node_element &&
                std::string_view(n.attribute("media-type").value()) == "application/xhtml+xml")
                (*map)[n.attribute("id").value()] = n.attribute("href").value();
            return true;
        }
    } walker;
    walker.map = &manifest;
    package.traverse(walker);

    const fs::path opfFolder = opf.parent_path();
    // Spine entries missing from the manifest, or whose documents fail to parse, add nothing, so
    // the result can be shorter than the spine.
    for (const auto& idref : spine) {
        auto entry = manifest.find(idref);
        if (entry == manifest.end()) continue;
        const fs::path document = opfFolder / entry->second;
        pugi::xml_document page;
        if (!page.load_file(document.c_str())) continue;
        const fs::path folder = document.parent_path();

        std::vector<pugi::xml_node> references = elementsNamed(page, "img");
        for (auto& n : elementsNamed(page, "image")) references.push_back(n);
        fs::path best;
        std::uintmax_t bestSize = 0;
        bool found = false;
        for (const auto& element : references) {
            for (const auto& attribute : element.attributes()) {
                const std::string_view name = attribute.name();
                // Any attribute whose name contains "src" or "href" counts, which covers an img's
                // "src" and an SVG image's "xlink:href".
                if (name.find("src") == std::string_view::npos && name.find("href") == std::string_view::npos)
                    continue;
                std::error_code fec;
                const fs::path candidate = fs::weakly_canonical(folder / attribute.value(), fec);
                if (fec || !isInside(root, candidate) || !fs::is_regular_file(candidate, fec)) continue;
                const std::uintmax_t size = fs::file_size(candidate, fec);
                if (fec) continue;
                // The largest file wins, and on equal sizes the first reference is kept; a 20 KB
                // thumbnail and a 900 KB page give the 900 KB file.
                if (!found || size > bestSize) {
                    best = candidate;
                    bestSize = size;
                    found = true;
                }
            }
        }
        if (found) images.push_back(best);
    }
    return images;
}

// Moves every entry of `from` into `to`; both sit in the same temporary place, so a
// rename normally does, with a copy for the rare mount boundary.
void moveEntries(const fs::path& from, const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path dest = to / entry.path().filename();
        std::error_code ec;
        // If the rename fails, for example across devices, the entry is copied recursively and
        // then removed; errors from that copy throw.
        fs::rename(entry.path(), dest, ec);
        if (!ec) continue;
        fs::copy(entry.path(), dest, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(entry.path());
    }
}

fs::path stagePdf(const fs::path& source, const model::ConversionOptions& opt, const fs::path& workFolder,
                  const fs::path& pagesFolder) {
    fs::create_directories(pagesFolder);
    sanitizePermissions(workFolder);
    if (opt.legacyextract) {
        // With legacy extraction, zero extracted images counts as a failure.
        if (sources::PdfJpgExtract(source, pagesFolder).extract() == 0) throw model::UserWarning(kPdfFailed);
        return workFolder;
    }
    double width = opt.profileData.width();
    double height = opt.profileData.height();
    // Room for the margins that cropping will take away.
    if (opt.cropping == 1) {
        width *= 1.2;
        height *= 1.2;
    } else if (opt.cropping == 2) {
        width *= 1.25;
        height *= 1.25;
    }
    try {
        pdf::mupdf_pdf_process_pages_parallel(source, pagesFolder, width, height, opt.pdfwidth, opt.stop);
    } catch (const platform::Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        throw model::UserWarning(std::string(kPdfFailed) + " " + e.what());
    }
    return workFolder;
}

}  // namespace

fs::path stageFileSource(const fs::path& source, const model::ConversionOptions& opt,
                         const fs::path& workFolder, const fs::path& pagesFolder, bool pagesGiven) {
    (void)pagesGiven;  // with a given pages folder, `workFolder` is that folder
    // The folders made here are the job's own: whatever fails, none is left behind.
    platform::TempDirGuard first(workFolder);

    // Free space is measured on the disk that will hold the work folder.
    const fs::path disk = opt.tempdir ? fs::absolute(source).parent_path() : platform::systemTempDir();
    // Needs 2.5 times the source size, so a 100 MB source requires 250 MB free.
    if (static_cast<double>(platform::freeSpace(disk)) < 2.5 * static_cast<double>(fs::file_size(source)))
        throw model::UserWarning(kDiskSpace);

    // The match ignores case, so ".PDF" also takes this path.
    if (platform::endsWithNoCase(source.string(), ".pdf")) {
        stagePdf(source, opt, workFolder, pagesFolder);
        return first.release();
    }

    fs::create_directories(pagesFolder);
    try {
        sources::ComicArchive(source).extract(pagesFolder, opt.stop);
    } catch (const sources::ArchiveError& e) {
        throw model::UserWarning(sources::archiveFailureSentence(source, e));
    }
    // Light novels keep the extracted tree as it is, with no permission pass or restructuring.
    if (opt.lightnovel) return first.release();
    sanitizePermissions(pagesFolder);

    std::vector<fs::path> top;
    for (const auto& entry : fs::directory_iterator(pagesFolder)) top.push_back(entry.path());
    // For an archive holding one entry plus ComicInfo.xml, the metadata file is moved into that
    // entry when it is a folder. Either way only the other entry stays in `top`, so the
    // single-folder test below decides.
    if (top.size() == 2) {
        for (size_t i = 0; i < 2; ++i) {
            if (top[i].filename() != "ComicInfo.xml") continue;
            const fs::path other = top[1 - i];
            if (fs::is_directory(fs::symlink_status(other))) fs::rename(top[i], other / "ComicInfo.xml");
            top = {other};
            break;
        }
    }

    // symlink_status means a symlink to a directory is not treated as a wrapping folder.
    if (top.size() == 1 && fs::is_directory(fs::symlink_status(top[0]))) {
        platform::TempDirGuard second(createWorkFolder(source, opt));
        const fs::path pages = pagesFolderOf(second.path());
        fs::create_directories(pages);
        moveEntries(top[0], pages);
        return second.release();
    }

    // Only EPUBs get page extraction, and not when legacyextract is set.
    if (opt.legacyextract || !platform::endsWithNoCase(source.string(), ".epub")) return first.release();

    const std::vector<fs::path> images = epubPageImages(pagesFolder);
    // When no page images are found, the extracted tree is used as it is.
    if (images.empty()) return first.release();
    platform::TempDirGuard second(createWorkFolder(source, opt));
    const fs::path pages = pagesFolderOf(second.path());
    fs::create_directories(pages);
    for (size_t i = 0; i < images.size(); ++i)
        fs::copy_file(images[i], pages / (std::to_string(i) + images[i].extension().string()));
    return second.release();
}

}  // namespace jobs
