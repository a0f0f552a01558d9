#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/cover.h"
#include "model/conversion_options.h"

namespace writers {

// (folder, image file name) pairs: the page list holds image folders under
// OEBPS/Images, the chapter list the mirrored folders under OEBPS/Text.
using PageList = std::vector<std::pair<std::filesystem::path, std::string>>;

// Turns one volume folder (the folder holding OEBPS) into an unpacked fixed-layout
// EPUB and appends (cover, opt.uuid) to opt.covers.
void buildEPUB(model::ConversionOptions& opt, const std::filesystem::path& path,
               std::map<std::string, std::string> chapternames, int tomenumber, bool ischunked,
               std::shared_ptr<const imaging::Cover> cover, const std::string& originalpath,
               const std::string& job_progress, int len_tomes = 0);

// OEBPS/toc.ncx and OEBPS/nav.xhtml of the volume root `dstdir`.
void buildNCX(const model::ConversionOptions& opt, const std::filesystem::path& dstdir,
              const std::string& title, const PageList& chapters,
              const std::map<std::string, std::string>& chapternames);
void buildNAV(const model::ConversionOptions& opt, const std::filesystem::path& dstdir,
              const std::string& title, const PageList& chapters,
              const std::map<std::string, std::string>& chapternames);

// OEBPS/content.opf and META-INF/container.xml of the volume root `dstdir`.
void buildOPF(const model::ConversionOptions& opt, const std::filesystem::path& dstdir,
              const std::string& title, const PageList& filelist, const std::string& originalpath,
              bool cover);

enum class PageSide { Left, Right, Center };

// The attribute text of one spine entry for a page on `pageside`.
std::string pageSpreadProperty(const model::ConversionOptions& opt, PageSide pageside);

// The spread side of every page of `filelist`, in order.
std::vector<PageSide> spreadSides(const model::ConversionOptions& opt, const PageList& filelist,
                                  const std::string& originalpath);

}  // namespace writers
