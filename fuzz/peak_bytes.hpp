// The peak of the bytes a call allocates, through the sanitizer's allocator
// hooks: for the targets that bound what a reader may allocate.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <cstddef>

namespace fuzz {

namespace peak_detail {
inline long long live = 0, peak = 0;
inline void on_malloc(const volatile void*, std::size_t n) {
    live += static_cast<long long>(n);
    if (live > peak) peak = live;
}
inline void on_free(const volatile void* p) {
    live -= static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}
}  // namespace peak_detail

// The most bytes that `call` held allocated at once beyond what was
// allocated before it (what it freed of older blocks counts against it).
template <class Call>
std::size_t peak_bytes(Call&& call) {
    static const int installed =
        __sanitizer_install_malloc_and_free_hooks(peak_detail::on_malloc, peak_detail::on_free);
    (void)installed;
    peak_detail::live = peak_detail::peak = 0;
    call();
    return static_cast<std::size_t>(peak_detail::peak);
}

}  // namespace fuzz
