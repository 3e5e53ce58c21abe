// What the statically linked program gives SQLite in place of the dynamic
// loader. SQLite calls the loader only to load extensions, which the
// stand-in never allows, and a static program has no loader to offer: the
// link wraps those calls (--wrap) to these, each of which refuses.
extern "C" {

/// Loads no library.
void* __wrap_dlopen(const char*, int) {
    return nullptr;
}

/// Says why nothing was loaded.
char* __wrap_dlerror() {
    static char text[] = "this program loads no libraries";
    return text;
}

/// Finds no symbol.
void* __wrap_dlsym(void*, const char*) {
    return nullptr;
}

/// Has nothing to close.
int __wrap_dlclose(void*) {
    return 0;
}

}  // extern "C"
