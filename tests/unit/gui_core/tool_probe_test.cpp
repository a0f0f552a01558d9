// The probe of the external programs: KindleGen found, old, missing or hanging.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/core/tool_probe.h"
#include "support/test_env.h"
#include "tools/kindlegen/standin.h"

namespace {

namespace fs = std::filesystem;

TEST(ToolProbe, KindleGenFoundOldMissingOrSilent) {
    fftest::TestDir dir;
    {
        standin::KindleGenOnPath kg;
        kg.set("FF_KINDLEGEN_VERSION", "2.8");
        gui::ToolReport report;
        gui::probeKindleGen(report, dir / "none");
        EXPECT_TRUE(report.kindleGen);
        EXPECT_TRUE(report.kindleGenOutdated);
    }
    {
        standin::NoKindleGenOnPath none;
        gui::ToolReport report;
        report.kindleGen = true;
        gui::probeKindleGen(report, dir / "none");
        EXPECT_FALSE(report.kindleGen);
    }
    {
        // A KindleGen that never answers counts as missing once its time is up.
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        fftest::writeFile(bin / "kindlegen", "#!/bin/sh\nexec sleep 60\n");
        fs::permissions(bin / "kindlegen", fs::perms::owner_all);
        standin::ScopedEnv env;
        env.set("PATH", (bin.string() + ":/usr/bin:/bin"));
        gui::ToolReport report;
        gui::probeKindleGen(report, dir / "none", std::chrono::milliseconds(300));
        EXPECT_FALSE(report.kindleGen);
    }
}

TEST(ToolProbe, TheArchiveLayerAnswersForTheArchivePrograms) {
    gui::ToolReport report;
    gui::probeArchiveTools(report);
    // The test machines have both.
    EXPECT_TRUE(report.tar);
    EXPECT_TRUE(report.sevenzip);
}

}  // namespace
