// Desktop entries and their commands: the key file, the entry, its Exec line and the reading
// of the wrapper it starts (the input also read as a shell's -c script). Any Exec line that
// reads gives a program; a command written back as a line reads back the same (where no
// word holds a percent sign, which a launcher reads as a field code).
//
// Fuzzed: 1,080,440 executions on 2026-12-25 (2 workers for 150 s, ASan and UBSan, g++ with
// the libFuzzer runtime as make fuzz builds it), no finding; the reading of wrappers looks
// files up on every input now, so a second runs fewer inputs than before.
#include <string>
#include <vector>

#include "computer/desktop_entry.hpp"
#include "computer/exec_line.hpp"
#include "computer/launch_command.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::computer;
    const std::string text(vantrel::fuzz::as_text(data, size));
    const CommandEnvironment env{"/usr/bin:/bin", std::nullopt, {}};
    (void)windows_program({"sh", "-c", text, "sh", "a b", "*"}, env);
    if (auto words = shell_words(text)) {
        FUZZ_CHECK(!words->empty());
        bool percent = false;
        for (const auto& w : *words) percent = percent || w.find('%') != std::string::npos;
        if (!percent && !words->front().empty())
            FUZZ_CHECK(exec_arguments(command_text(*words), {}) == words);
    }
    if (auto argv = exec_arguments(text, {"ic'on", "N a'me", "/x/y.desktop"})) {
        FUZZ_CHECK(!argv->empty() && !argv->front().empty());
        (void)windows_program(*argv, env);
    }
    if (auto entry = parse_desktop_entry(text)) {
        FUZZ_CHECK(exec_arguments(entry->exec, {}).has_value());
        (void)entry_command(*entry, {"de_DE", "de"}, "/x/y.desktop");
    }
    return 0;
}
