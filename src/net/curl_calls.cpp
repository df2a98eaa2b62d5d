// The libcurl functions the HTTP client calls, forwarded to libcurl opened at the first
// request: a program start that makes none loads neither libcurl nor the TLS, Kerberos,
// LDAP and other libraries it needs.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "util/lazy_library.hpp"

namespace {

vantrel::util::LazyLibrary& curl_library() {
    static vantrel::util::LazyLibrary lib({"libcurl.so.4", "libcurl-gnutls.so.4"});
    return lib;
}

}  // namespace

#define CURL_FN(fn) VANTREL_LAZY_FN(curl_library(), fn)

// Hidden from the dynamic symbol table: the libraries the window loads (GTK and the rest)
// call the real functions, not these.
#pragma GCC visibility push(hidden)
extern "C" {

CURLcode curl_global_init(long flags) {
    return CURL_FN(curl_global_init)(flags);
}
CURL* curl_easy_init(void) {
    return CURL_FN(curl_easy_init)();
}
void curl_easy_cleanup(CURL* curl) {
    CURL_FN(curl_easy_cleanup)(curl);
}
// The one value after the option is a long, a curl_off_t or a pointer, by the option's range.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    va_list ap;
    va_start(ap, option);
    CURLcode rc;
    const int o = static_cast<int>(option);
    if (o < CURLOPTTYPE_OBJECTPOINT) {
        long v = va_arg(ap, long);
        rc = CURL_FN(curl_easy_setopt)(curl, option, v);
    } else if (o >= CURLOPTTYPE_OFF_T && o < CURLOPTTYPE_BLOB) {
        curl_off_t v = va_arg(ap, curl_off_t);
        rc = CURL_FN(curl_easy_setopt)(curl, option, v);
    } else {
        void* v = va_arg(ap, void*);
        rc = CURL_FN(curl_easy_setopt)(curl, option, v);
    }
    va_end(ap);
    return rc;
}
// Every information item is read through one pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    va_list ap;
    va_start(ap, info);
    void* out = va_arg(ap, void*);
    va_end(ap);
    return CURL_FN(curl_easy_getinfo)(curl, info, out);
}
const char* curl_easy_strerror(CURLcode code) {
    return CURL_FN(curl_easy_strerror)(code);
}
CURLM* curl_multi_init(void) {
    return CURL_FN(curl_multi_init)();
}
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    return CURL_FN(curl_multi_add_handle)(multi, easy);
}
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    return CURL_FN(curl_multi_remove_handle)(multi, easy);
}
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    return CURL_FN(curl_multi_perform)(multi, running);
}
CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds,
                          int timeout_ms, int* ret) {
    return CURL_FN(curl_multi_poll)(multi, extra_fds, extra_nfds, timeout_ms, ret);
}
CURLMcode curl_multi_wakeup(CURLM* multi) {
    return CURL_FN(curl_multi_wakeup)(multi);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    return CURL_FN(curl_multi_info_read)(multi, left);
}
CURLMcode curl_multi_cleanup(CURLM* multi) {
    return CURL_FN(curl_multi_cleanup)(multi);
}
const char* curl_multi_strerror(CURLMcode code) {
    return CURL_FN(curl_multi_strerror)(code);
}
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    return CURL_FN(curl_slist_append)(list, text);
}
void curl_slist_free_all(struct curl_slist* list) {
    CURL_FN(curl_slist_free_all)(list);
}
void curl_free(void* p) {
    CURL_FN(curl_free)(p);
}
CURLU* curl_url(void) {
    return CURL_FN(curl_url)();
}
void curl_url_cleanup(CURLU* handle) {
    CURL_FN(curl_url_cleanup)(handle);
}
CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    return CURL_FN(curl_url_get)(handle, what, part, flags);
}
CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    return CURL_FN(curl_url_set)(handle, what, part, flags);
}

}  // extern "C"
#pragma GCC visibility pop
