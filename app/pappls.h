// PAPPL's own definition of one of its functions that the program defines in its place: PAPPL
// calls its exported functions through the dynamic linker, so it reaches the program's, which
// hand on to this one.
#pragma once

#include <dlfcn.h>

namespace kanjilp::app {

template <typename F> F *pappls(const char *name) {
    return reinterpret_cast<F *>(dlsym(RTLD_NEXT, name));
}

// Whether PAPPL's calls of `name` reach the program's definition `ours`.
template <typename F> bool ours(const char *name, F *ours) {
    return dlsym(RTLD_DEFAULT, name) == reinterpret_cast<void *>(ours);
}

} // namespace kanjilp::app
