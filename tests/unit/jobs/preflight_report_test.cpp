/*
 * Tests publish_preflight_report. It prints a stage-prefixed summary to the console and sends the
 * summary and issues to an optional progress sink. When the report holds errors, it throws
 * model::UserWarning. RecordingSink stores each sink message as a text/icon pair. reportWith
 * builds reports with chosen numbers of errors, warnings and infos, always in that order. The
 * console capture lets each test compare printed lines with summary() and formatted().
 */
#include "jobs/preflight_report.h"

#include <gtest/gtest.h>

#include "model/console.h"
#include "model/errors.h"
#include "support/console_capture.h"

namespace jobs {
namespace {

// One sink message; the defaulted == lets EXPECT_EQ compare text and icon together.
struct Message {
    std::string text, icon;
    bool operator==(const Message&) const = default;
};

struct RecordingSink : model::ProgressSink {
    void progressBarTick(const std::string&) override {}
    void addMessage(const std::string& text, const std::string& icon, bool replace) override {
        // Every message is expected to be appended, never to overwrite an earlier one.
        EXPECT_FALSE(replace);
        messages.push_back({text, icon});
    }
    bool conversionAlive() const override { return true; }
    std::vector<Message> messages;
};

using Console = fftest::ConsoleCapture;

// Errors are added first, then warnings, then infos, so sink message positions in the tests follow
// that order.
preflight::PreflightReport reportWith(int errors, int warnings, int infos) {
    preflight::PreflightReport r("Book");
    for (int i = 0; i < errors; ++i)
        r.add("error", "EMPTY_IMAGE", "A page image is empty.", "p<" + std::to_string(i) + ">.jpg");
    for (int i = 0; i < warnings; ++i)
        r.add("warning", "BLANK_IMAGE", "A page image appears blank (nearly uniform).",
              "w" + std::to_string(i) + ".jpg");
    for (int i = 0; i < infos; ++i)
        r.add("info", "TEXT_EPUB", "No page images were found; this appears to be a text-focused EPUB.",
              "i" + std::to_string(i));
    r.images_checked = 7;
    return r;
}

// Reports without errors must not throw. The summary icon is "warning" when any warning exists and
// "info" otherwise, even for an empty report.
TEST(PublishPreflightReport, PassingReportIsPrintedAndSent) {
    struct Case {
        int errors, warnings, infos;
        std::string summaryIcon;
    };
    for (const Case& c : {Case{0, 0, 0, "info"}, Case{0, 2, 1, "warning"}, Case{0, 0, 1, "info"}}) {
        const auto report = reportWith(c.errors, c.warnings, c.infos);
        {
            Console console;
            RecordingSink sink;
            EXPECT_NO_THROW(publish_preflight_report(report, "[1/2] Extracted pages", &sink));
            // With a sink, only the summary reaches the console; the issues go to the sink
            // instead.
            ASSERT_EQ(console.lines().size(), 1u);
            EXPECT_EQ(console.lines()[0], "[1/2] Extracted pages: " + report.summary());
            // One message for the summary plus one per issue; case (0, 2, 1) gives 4.
            ASSERT_EQ(sink.messages.size(), report.issues.size() + 1);
            EXPECT_EQ(sink.messages[0], (Message{console.lines()[0], c.summaryIcon}));
        }
        Console console;
        EXPECT_NO_THROW(publish_preflight_report(report, "Extracted pages", nullptr));
        // Without a sink the issues are printed after the summary.
        EXPECT_EQ(console.lines().size(), 1 + report.issues.size());
    }
}

// The report has 10 issues but yields 9 messages: the summary plus the first eight issues.
// Messages 1–6 are the errors and 7–8 the first two warnings; the third warning and the info are
// not sent.
TEST(PublishPreflightReport, SinkGetsTheFirstEightIssuesEscapedWithTheirIcons) {
    const auto report = reportWith(6, 3, 1);
    RecordingSink sink;
    Console console;
    // Errors make the call throw even with a sink, after the messages were sent.
    EXPECT_THROW(publish_preflight_report(report, "Output EPUB", &sink), model::UserWarning);
    ASSERT_EQ(sink.messages.size(), 9u);
    EXPECT_EQ(sink.messages[0].icon, "error");
    // Sink text is "SEVERITY: message (location)" with < and > turned into entities.
    EXPECT_EQ(sink.messages[1], (Message{"ERROR: A page image is empty. (p&lt;0&gt;.jpg)", "error"}));
    EXPECT_EQ(sink.messages[7],
              (Message{"WARNING: A page image appears blank (nearly uniform). (w0.jpg)", "warning"}));
    EXPECT_EQ(sink.messages[8].text, "WARNING: A page image appears blank (nearly uniform). (w1.jpg)");
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Output EPUB: " + report.summary()});

    // A report with an info and an unknown "note" severity: both get the info icon.
    preflight::PreflightReport info;
    info.add("info", "OBFUSCATED_FONTS", "The EPUB uses supported embedded-font obfuscation.", "x");
    info.add("note", "ODD", "An unknown severity.", "y");
    RecordingSink infoSink;
    publish_preflight_report(info, "Source EPUB", &infoSink);
    EXPECT_EQ(infoSink.messages[1].icon, "info");
    EXPECT_EQ(infoSink.messages[2].icon, "info");
}

// 15 issues: the console gets the summary, 12 issue lines and one "…and 3 more" line, which is 14
// lines in all.
TEST(PublishPreflightReport, ErrorsFailWithTheStageAndTheFormattedReport) {
    const auto report = reportWith(14, 1, 0);
    Console console;
    try {
        publish_preflight_report(report, "[2/3] Output EPUB", nullptr);
        FAIL() << "a report with errors must fail";
    } catch (const model::UserWarning& e) {
        // The message is the stage, the fixed sentence, a newline, then formatted() unchanged.
        EXPECT_EQ(std::string(e.what()),
                  "[2/3] Output EPUB failed the blank-page safety scan:\n" + report.formatted());
        EXPECT_NE(std::string(e.what()).find("\u2026and 3 more issue(s)."), std::string::npos);
    }
    // Printed before failing: the summary and the formatted report, line by line.
    ASSERT_EQ(console.lines().size(), 14u);
    EXPECT_EQ(console.lines()[0], "[2/3] Output EPUB: " + report.summary());
    // Unlike the sink text, console lines keep the raw angle brackets.
    EXPECT_EQ(console.lines()[1], "ERROR: A page image is empty. (p<0>.jpg)");
    EXPECT_EQ(console.lines()[13], "\u2026and 3 more issue(s).");
}

}  // namespace
}  // namespace jobs
