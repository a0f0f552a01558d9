#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/conversion_options.h"
#include "model/job_record.h"

namespace jobs {

// The resolved option record of a job as JSON: every raw and derived field, under the
// names the option table gives them.
nlohmann::json optionsRecord(const model::ConversionOptions& opt);

// The option record without the fields that only say where files are and how a run
// reports: what makes two books of the same source the same book.
nlohmann::json bookOptionsRecord(const model::ConversionOptions& opt);

// The identifier of one volume of a book. Random, unless SOURCE_DATE_EPOCH is set: then
// a name-based UUID of the volume's finished pages (names and bytes) and of the option
// record without the fields that only say where files are, so that the same sources and
// options give the same identifier, and a changed page a new one.
std::string bookIdentifier(const model::ConversionOptions& opt, const std::filesystem::path& volume, int tomeNumber);

// The receipt of one run of a program: what each job did, written as one JSON document
// (the format is described in docs/receipt.md and docs/receipt.schema.json).
class Receipt {
public:
    Receipt(std::string program, std::vector<std::string> arguments);

    // A job begins; the returned record stays valid until the next beginJob.
    model::JobRecord& beginJob(const std::string& source, const model::ConversionOptions& opt);
    // The running job ended: "success", "failed" or "interrupted", with the failure's text.
    void endJob(const std::string& status, const std::string& message = {});
    // Writes the receipt to `file` atomically; `status` and `message` are the run's.
    void write(const std::filesystem::path& file, const std::string& status, const std::string& message = {});

    // The document as it would be written now.
    nlohmann::json document(const std::string& status, const std::string& message) const;

private:
    struct Job {
        std::string source;
        nlohmann::json options;
        std::string started, ended;
        std::string status, message;
        model::JobRecord record;
        bool open = true;
    };
    std::string program_;
    std::vector<std::string> arguments_;
    std::string started_;
    std::vector<std::unique_ptr<Job>> jobs_;
};

}  // namespace jobs
