// Filtered stdio streams through glibc's fopencookie (see platform/text_stream.h).
#include "platform/text_stream.h"

#include <unistd.h>

#include <cstdio>
#include <new>

namespace {

// The stream owns this from fopencookie onward, and CookieClose deletes it.
struct Cookie {
    std::FILE* target;
    TextStreamFilter filter;
};

void Put(std::FILE* target, const std::string& text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), target);
    // Flushed after every call so filtered text reaches the target without delay.
    std::fflush(target);
}

ssize_t CookieWrite(void* context, const char* data, size_t size) {
    auto* cookie = static_cast<Cookie*>(context);
    Put(cookie->target, cookie->filter(std::string_view(data, size), false));
    // Always reports the whole input as consumed, whatever fwrite did.
    return static_cast<ssize_t>(size);
}

int CookieClose(void* context) {
    auto* cookie = static_cast<Cookie*>(context);
    // The final call, with the flag true and no data, lets the filter emit anything it held back.
    Put(cookie->target, cookie->filter(std::string_view(), true));
    delete cookie;
    return 0;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
    if (!stream) return false;
    const int fd = fileno(stream);
    return fd >= 0 && isatty(fd) == 1;
}

void FilteredStreamCloser::operator()(std::FILE* stream) const {
    if (stream) std::fclose(stream);
}

FilteredStream OpenFilteredStream(std::FILE* target, TextStreamFilter filter) {
    if (!target || !filter) return nullptr;
    auto* cookie = new (std::nothrow) Cookie{target, std::move(filter)};
    if (!cookie) return nullptr;
    cookie_io_functions_t functions{};
    functions.write = &CookieWrite;
    functions.close = &CookieClose;
    std::FILE* stream = fopencookie(cookie, "w", functions);
    // No close callback runs when fopencookie fails, so the cookie is freed here.
    if (!stream) {
        delete cookie;
        return nullptr;
    }
    // Unbuffered, so each stdio write reaches CookieWrite at once.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return FilteredStream(stream);
}
