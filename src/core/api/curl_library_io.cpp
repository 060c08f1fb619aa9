/*
 * Fills a table of libcurl functions and hands out one shared pointer to it. Where a library name
 * is defined, the functions are looked up at run time with dlopen and dlsym; otherwise the table
 * points at the linked ones. Callers reach either through library() and must check for null.
 */
#include "core/api/curl_library_io.h"

#include "curl_soname.h"

#include <cstdio>

#ifdef CR_CURL_SONAME
#include <dlfcn.h>
#endif

namespace cr::curl {

namespace {

#ifdef CR_CURL_SONAME
template <class F> bool resolve(void* handle, const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(handle, name));
    return slot != nullptr;
}

bool load(Library& l) {
    // Never unloaded: connections and their threads may outlive any one owner.
    void* handle = ::dlopen(CR_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Read once into a variable, because dlerror clears its message when called and a second
        // call would return null.
        const char* why = ::dlerror();
        std::fprintf(stderr, "corvane_ridira: libcurl could not be loaded: %s\n", why ? why : CR_CURL_SONAME);
        return false;
    }
    // The chain stops at the first missing symbol and leaves the later slots null, so a table from
    // a failed load must not be used.
    const bool all = resolve(handle, "curl_global_init", l.global_init) &&
                     resolve(handle, "curl_easy_init", l.easy_init) &&
                     resolve(handle, "curl_easy_cleanup", l.easy_cleanup) &&
                     resolve(handle, "curl_easy_setopt", l.easy_setopt) &&
                     resolve(handle, "curl_easy_getinfo", l.easy_getinfo) &&
                     resolve(handle, "curl_easy_pause", l.easy_pause) &&
                     resolve(handle, "curl_multi_init", l.multi_init) &&
                     resolve(handle, "curl_multi_cleanup", l.multi_cleanup) &&
                     resolve(handle, "curl_multi_setopt", l.multi_setopt) &&
                     resolve(handle, "curl_multi_add_handle", l.multi_add_handle) &&
                     resolve(handle, "curl_multi_remove_handle", l.multi_remove_handle) &&
                     resolve(handle, "curl_multi_perform", l.multi_perform) &&
                     resolve(handle, "curl_multi_poll", l.multi_poll) &&
                     resolve(handle, "curl_multi_wakeup", l.multi_wakeup) &&
                     resolve(handle, "curl_multi_info_read", l.multi_info_read) &&
                     resolve(handle, "curl_slist_append", l.slist_append) &&
                     resolve(handle, "curl_slist_free_all", l.slist_free_all);
    if (!all)
        std::fprintf(stderr, "corvane_ridira: the libcurl found (%s) is too old\n", CR_CURL_SONAME);
    return all;
}
#else
// Linked directly where there is no loader of shared objects to use.
bool load(Library& l) {
    // Filled by position, so the order must follow the members of Library. The compiler won't
    // catch every swap: multi_cleanup and multi_wakeup have the same type.
    l = Library{&::curl_global_init,      &::curl_easy_init,           &::curl_easy_cleanup,
                &::curl_easy_setopt,      &::curl_easy_getinfo,        &::curl_easy_pause,
                &::curl_multi_init,       &::curl_multi_cleanup,       &::curl_multi_setopt,
                &::curl_multi_add_handle, &::curl_multi_remove_handle, &::curl_multi_perform,
                &::curl_multi_poll,       &::curl_multi_wakeup,        &::curl_multi_info_read,
                &::curl_slist_append,     &::curl_slist_free_all};
    return true;
}
#endif

} // namespace

const Library* library() {
    // A static local is initialised once even when threads race, and the others wait for it. A
    // failure is kept too: later calls return null without trying again.
    static const Library* loaded = [] () -> const Library* {
        static Library l{};
        // load must come first, since global_init is still null until it has succeeded.
        if (!load(l) || l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return nullptr;
        return &l;
    }();
    return loaded;
}

} // namespace cr::curl
