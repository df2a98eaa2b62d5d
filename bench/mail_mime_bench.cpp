// MIME decoding is one pass: a 1 MiB Base64 body costs a small multiple of decoding the
// Base64 alone, and hostile input (unclosed encoded words, an unclosed <style>) costs no
// more than plain input of the same size. Compare the pairs of lines in the output.
#include <benchmark/benchmark.h>

#include <string>

#include "mail/mime.hpp"
#include "util/encoding.hpp"

namespace {

using namespace vantrel;

std::string base64_body() {
    std::string raw(1 << 20, '\0');
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>('a' + i % 26);
    std::string enc = util::base64_encode(raw);
    std::string lines;
    for (std::size_t i = 0; i < enc.size(); i += 76) lines += enc.substr(i, 76) + "\r\n";
    return lines;
}

void BM_Base64DecodeAlone(benchmark::State& state) {
    std::string raw(1 << 20, '\0');
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>('a' + i % 26);
    std::string enc = util::base64_encode(raw);
    for (auto _ : state) benchmark::DoNotOptimize(util::base64_decode(enc));
}
BENCHMARK(BM_Base64DecodeAlone);

void BM_MimeBodyTextBase64(benchmark::State& state) {
    std::string body = base64_body();
    mail::HeaderList headers = {{"content-type", "text/plain; charset=utf-8"},
                                {"content-transfer-encoding", "base64"}};
    for (auto _ : state) benchmark::DoNotOptimize(mail::mime_body_text(headers, body, 0));
}
BENCHMARK(BM_MimeBodyTextBase64);

std::string repeat(std::string_view unit, std::size_t size) {
    std::string out;
    while (out.size() < size) out += unit;
    return out;
}

void BM_EncodedWordsPlain(benchmark::State& state) {
    std::string text = repeat("abcdefg", 256 << 10);
    for (auto _ : state) benchmark::DoNotOptimize(mail::decode_encoded_words(text));
}
BENCHMARK(BM_EncodedWordsPlain);

void BM_EncodedWordsUnclosed(benchmark::State& state) {
    std::string text = repeat("=?a?b?c", 256 << 10);
    for (auto _ : state) benchmark::DoNotOptimize(mail::decode_encoded_words(text));
}
BENCHMARK(BM_EncodedWordsUnclosed);

void BM_HtmlPlain(benchmark::State& state) {
    std::string html = repeat("<p>some text here</p>", 1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(mail::html_body_to_text(html));
}
BENCHMARK(BM_HtmlPlain);

void BM_HtmlUnclosedStyle(benchmark::State& state) {
    std::string html = repeat("<style <p>x", 1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(mail::html_body_to_text(html));
}
BENCHMARK(BM_HtmlUnclosedStyle);

}  // namespace
