// Preloaded into the helper process of the kill test: every write() into a file whose name holds
// "plans.json" goes out in small pieces with a pause after each, so that a kill at a random moment
// lands inside a save most of the time. Nothing else is touched.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

namespace {

bool isPlanFile(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = 0;
    return std::strstr(target, "plans.json") != nullptr;
}

} // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    using WriteFn = ssize_t (*)(int, const void*, size_t);
    static const WriteFn real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    if (count <= 4096 || !isPlanFile(fd))
        return real(fd, buffer, count);
    const size_t piece = 16384;
    const ssize_t n = real(fd, buffer, count < piece ? count : piece);
    const timespec pause{0, 4 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    return n; // a short write: the caller writes the rest
}
