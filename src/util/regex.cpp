/*
 * Compiles UTF-8 patterns with PCRE2 and runs them over byte strings. compile fixes the flags and
 * limits once; find makes its own match data per call and turns PCRE2's offsets into byte ranges,
 * and is_match and find_all build on it. A match holds offsets, not text, so group needs the same
 * subject that was searched.
 */
#include "util/regex.hpp"

// Must come before pcre2.h: it makes the plain pcre2_ names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace vantrel::util {

struct Regex::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* mctx = nullptr;
    ~Impl() {
        pcre2_match_context_free(mctx);
        pcre2_code_free(code);
    }
};

std::string_view RegexMatch::group(std::string_view subject, std::size_t i) const {
    if (i >= groups.size() || groups[i].first == std::string_view::npos) return {};
    return subject.substr(groups[i].first, groups[i].second - groups[i].first);
}

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
    uint32_t flags = PCRE2_UTF | PCRE2_UCP;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dot_all) flags |= PCRE2_DOTALL;
    if (options.extended) flags |= PCRE2_EXTENDED;
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     flags, &err, &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        return fail(AppError::validation("invalid regex at offset " + std::to_string(offset) +
                                         ": " + reinterpret_cast<char*>(buf)));
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure
    Regex re;
    re.impl_ = std::make_unique<Impl>();
    re.impl_->code = code;
    re.impl_->mctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(re.impl_->mctx, options.match_limit);
    pcre2_set_depth_limit(re.impl_->mctx, options.depth_limit);
    return re;
}

// Defaulted here because unique_ptr needs the complete Impl to delete it. A moved-from Regex has a
// null impl_ and can only be destroyed or assigned to.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

Result<std::optional<RegexMatch>> Regex::find(std::string_view subject, std::size_t start) const {
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    // Passing start as an offset, not a shortened subject, lets lookbehind and ^ see the text
    // before it. start must fall on a character boundary.
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         start, 0, md, impl_->mctx);
    if (rc == PCRE2_ERROR_NOMATCH) {
        pcre2_match_data_free(md);
        return std::optional<RegexMatch>{};
    }
    if (rc < 0) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(rc, buf, sizeof buf);
        pcre2_match_data_free(md);
        return fail(AppError::internal(std::string("regex match failed: ") + reinterpret_cast<char*>(buf)));
    }
    // The count comes from the pattern, not from rc, so trailing groups that took no part still
    // get an entry.
    uint32_t n = pcre2_get_ovector_count(md);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    RegexMatch m;
    m.groups.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (ov[2 * i] == PCRE2_UNSET) m.groups.emplace_back(std::string_view::npos, std::string_view::npos);
        else m.groups.emplace_back(ov[2 * i], ov[2 * i + 1]);
    }
    pcre2_match_data_free(md);
    return std::optional<RegexMatch>(std::move(m));
}

std::size_t Regex::compiled_size() const {
    std::size_t size = 0;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_SIZE, &size);
    return size;
}

bool Regex::is_match(std::string_view subject) const {
    auto r = find(subject);
    // An error counts as no match here; find tells the two apart.
    return r && r->has_value();
}

Result<std::vector<RegexMatch>> Regex::find_all(std::string_view subject) const {
    std::vector<RegexMatch> out;
    std::size_t pos = 0;
    while (pos <= subject.size()) {
        auto r = find(subject, pos);
        if (!r) return fail(std::move(r).error());
        if (!r->has_value()) break;
        RegexMatch m = std::move(**r);
        std::size_t next = m.end();
        // Without a step the same empty match would be found forever. With x* on the two-byte é,
        // the match at 0 sets next to 1, then 2 past the continuation byte; the empty match at 2
        // sets 3, which ends the loop.
        if (m.end() == m.begin()) {
            // empty match: step one scalar value forward
            next = m.end() + 1;
            while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
        }
        out.push_back(std::move(m));
        pos = next;
    }
    return out;
}

}  // namespace vantrel::util
