// The main of every test program of vantrel_test (cmake/Vantrel.cmake): GoogleTest's, and
// what makes a skip visible. Each skipped test goes with its reason to
// $VANTREL_SKIP_LOG/<program>.txt, one "<test>\t<reason>" a line, which scripts/run-tests lists
// at the end of a run. A program whose tests all skipped, or that skips as a whole (run by
// hand outside the wrapper it needs), ends with a line that says so and exits with 77, which
// ctest counts as a skip (SKIP_RETURN_CODE), not as a pass.
#include "test_main.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

namespace {

std::string& program_skip_reason() {
    static std::string reason;
    return reason;
}

std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\t') c = ' ';
    return text;
}

// The skipped tests of this run and their reasons: the messages of their skip results.
class SkipRecorder : public ::testing::EmptyTestEventListener {
  public:
    std::vector<std::pair<std::string, std::string>> skipped;

    void OnTestEnd(const ::testing::TestInfo& info) override {
        const ::testing::TestResult& result = *info.result();
        if (!result.Skipped()) return;
        std::string reason;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const ::testing::TestPartResult& part = result.GetTestPartResult(i);
            if (!part.skipped() || !*part.message()) continue;
            if (!reason.empty()) reason += "; ";
            reason += one_line(part.message());
        }
        skipped.emplace_back(std::string(info.test_suite_name()) + "." + info.name(),
                             reason.empty() ? "no reason given" : reason);
    }
};

void write_skip_log(const char* argv0,
                    const std::vector<std::pair<std::string, std::string>>& skipped) {
    const char* dir = std::getenv("VANTREL_SKIP_LOG");
    if (!dir || !*dir || skipped.empty()) return;
    std::string program = argv0;
    if (const auto slash = program.rfind('/'); slash != std::string::npos)
        program.erase(0, slash + 1);
    // Appended: a program may start itself again as a helper of its own tests.
    std::ofstream log(std::string(dir) + "/" + program + ".txt", std::ios::app);
    for (const auto& [test, reason] : skipped) log << test << '\t' << reason << '\n';
}

constexpr int kSkipped = 77;

}  // namespace

void skip_program(std::string reason) {
    program_skip_reason() = std::move(reason);
}

}  // namespace vantrel::testing

int main(int argc, char** argv) {
    using namespace vantrel::testing;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (!program_skip_reason().empty() && !GTEST_FLAG_GET(list_tests)) {
        const std::string reason = one_line(program_skip_reason());
        write_skip_log(argv[0], {{"(every test)", reason}});
        std::printf("[  SKIPPED ] every test of this program: %s\n", reason.c_str());
        return kSkipped;
    }
    auto* recorder = new SkipRecorder;  // the listener list owns it
    unit.listeners().Append(recorder);
    const int rc = RUN_ALL_TESTS();
    write_skip_log(argv[0], recorder->skipped);
    if (rc == 0 && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) {
        std::string reasons;
        for (const auto& [test, reason] : recorder->skipped)
            if (reasons.find(reason) == std::string::npos)
                reasons += (reasons.empty() ? "" : "; ") + reason;
        std::printf("[  SKIPPED ] all %d tests skipped, none passed: %s\n",
                    unit.skipped_test_count(), reasons.c_str());
        return kSkipped;
    }
    return rc;
}
