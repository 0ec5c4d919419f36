// MuPDF contexts for the engine: one base context with real locking, shared
// by the process, and one clone of it per thread.
//
// Calling MuPDF: fz_try/fz_catch are setjmp/longjmp based, so no C++ object
// with a destructor may live inside the guarded block and no C++ exception
// may leave it. `mupdf_guard` runs a callable inside fz_try, records the
// error in fz_catch and throws MupdfError only after the block has ended.
// The callable must do nothing but call MuPDF and store plain values;
// results that need dropping are adopted by a MuPDF handle (mupdf_handles.hpp)
// straight away, one owning call per guard.
#pragma once

#include <mupdf/fitz.h>

#include <type_traits>
#include <utility>

namespace orvik {

// This thread's context (a clone of the base context, made on first use and
// dropped when the thread ends).
fz_context* mupdf_context();

// Drops what the shared store caches (entries in use stay) and gives the
// allocator's free memory back to the system. For the end of big work: the
// next operation decodes its fonts and images again.
void release_engine_memory() noexcept;

// Calls release_engine_memory() when the scope of a big operation ends, also
// when it fails.
class EngineMemoryRelease {
  public:
    EngineMemoryRelease() = default;
    EngineMemoryRelease(const EngineMemoryRelease&) = delete;
    EngineMemoryRelease& operator=(const EngineMemoryRelease&) = delete;
    ~EngineMemoryRelease() { release_engine_memory(); }
};

namespace mupdf_detail {
// Runs fn(ctx, data) inside fz_try; throws MupdfError after fz_catch.
void run_guarded(fz_context* ctx, void (*fn)(fz_context*, void*), void* data);
} // namespace mupdf_detail

template <typename F> auto mupdf_guard(fz_context* ctx, F&& fn) {
    using Result = std::invoke_result_t<F&, fz_context*>;
    if constexpr (std::is_void_v<Result>) {
        mupdf_detail::run_guarded(
            ctx, [](fz_context* c, void* d) { (*static_cast<std::remove_reference_t<F>*>(d))(c); },
            &fn);
    } else {
        static_assert(std::is_trivially_destructible_v<Result>,
                      "MuPDF calls may only return plain values");
        struct State {
            std::remove_reference_t<F>* fn;
            Result result;
        } state{&fn, Result{}};
        mupdf_detail::run_guarded(
            ctx,
            [](fz_context* c, void* d) {
                auto* s = static_cast<State*>(d);
                s->result = (*s->fn)(c);
            },
            &state);
        return state.result;
    }
}

} // namespace orvik
