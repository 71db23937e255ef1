// HTTPS through libcurl. The multi interface waits at most 100 ms at a time, so a call-off is seen
// within that whatever the transfer is doing (curl's progress callback can fall to once a second).
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "oauth/http.h"
#include "support/clock.h"

namespace quillbox::oauth {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    const std::size_t bytes = size * count;
    // An OAuth2 reply is a small JSON object; a server that sends megabytes is not one.
    if (body->size() + bytes > std::size_t{1024} * 1024) return 0;
    body->append(data, bytes);
    return bytes;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

} // namespace

HttpResult httpPostForm(const std::string& url, const std::string& form, const HttpOptions& options) {
    globalInit();
    HttpResult result;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        result.error = "the HTTP library could not start";
        return result;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options.caFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr); // the file alone, not the system's folder beside it
    }
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    const long timeoutMs = std::max(1, options.timeoutMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Quillbox/1.00");
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

    curl_multi_add_handle(multi.get(), e);
    int running = 1;
    CURLcode done = CURLE_OK;
    bool finished = false;
    while (!finished) {
        if (options.calledOff && options.calledOff()) {
            result.status = HttpStatus::calledOff;
            break;
        }
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            done = CURLE_FAILED_INIT;
            finished = true;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE) {
                done = message->data.result;
                finished = true;
            }
        }
        if (!finished && running > 0) curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        if (!finished && running == 0) finished = true;
    }
    curl_multi_remove_handle(multi.get(), e);
    curl_slist_free_all(headers);
    if (result.status == HttpStatus::calledOff) {
        result.body.clear();
        return result;
    }
    if (done != CURLE_OK) {
        result.status = HttpStatus::failed;
        result.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(done);
        result.body.clear();
        return result;
    }
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.code);
    result.status = HttpStatus::answered;
    return result;
}

} // namespace quillbox::oauth
