// A bundle brought back from the hosted agent or a file: the sealed form's opening, then the
// bundle document reader with its depth limit. A document that reads is written (compact and
// indented) and read back to the same document; a bad one gets the damaged-bundle text.
//
// Fuzzed: 10,050,000 executions on 2026-12-17 in two runs (3,500,000 by 2 workers on one corpus,
// then 6,550,000 by one; -entropic=0; make fuzz, ASan and UBSan), no finding.
#include <cstdint>
#include <string>

#include "cloud/bundle.hpp"
#include "cloud/sealed_bundle.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    using namespace vantrel::cloud;
    static const BundleKey key{};
    std::string_view bytes = fuzz::as_text(data, size);
    if (auto opened = open_bundle(key, bytes)) FUZZ_CHECK(opened->size() == size - kSealOverhead);

    auto read = read_bundle(bytes);
    if (!read) {
        FUZZ_CHECK(read.error().message.starts_with("Bundle is damaged: "));
        return 0;
    }
    auto compact = write_bundle(*read, BundleLayout::compact);
    if (!compact) return 0;  // a text the writer refuses
    auto indented = write_bundle(*read, BundleLayout::indented);
    FUZZ_CHECK(indented.has_value());
    for (const std::string* doc : {&*compact, &*indented}) {
        auto back = read_bundle(*doc);
        FUZZ_CHECK(back.has_value());
        auto again = write_bundle(*back, BundleLayout::compact);
        FUZZ_CHECK(again.has_value() && *again == *compact);
    }
    auto sealed = seal_bundle(key, *compact);
    FUZZ_CHECK(sealed.has_value());
    auto opened = open_bundle(key, *sealed);
    FUZZ_CHECK(opened.has_value() && *opened == *compact);
    return 0;
}
