// MuPDF contexts for the engine: one per thread, each with its own store,
// all allocating through one counting allocator.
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

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvik {

// Everything MuPDF allocates on all threads together may not exceed this:
// an allocation past it fails, MuPDF first empties its caches and then
// reports its memory error, which the engine raises as
// WorkStopped(StopCause::out_of_memory) (core/work_bound.hpp).
inline constexpr std::size_t ENGINE_MEMORY_BUDGET_BYTES = std::size_t{1536} << 20;
// No single block may be larger: the biggest legitimate ones are decoded
// images of MAX_IMAGE_PIXELS (400 MB with alpha) and print bitmaps (an A3
// page at 600 dpi is 209 MB), while a stream that inflates without end grows
// one buffer past it long before the total budget is reached.
inline constexpr std::size_t ENGINE_MAX_BLOCK_BYTES = std::size_t{512} << 20;

// Bytes MuPDF holds now, and the most it held since the process started.
std::size_t engine_memory_in_use() noexcept;
std::size_t engine_memory_peak() noexcept;

// Replaces the engine's memory budget for the life of the scope (tests make
// their bombs fail early with it); the previous budget comes back after.
class EngineMemoryBudget {
  public:
    explicit EngineMemoryBudget(std::size_t bytes) noexcept;
    ~EngineMemoryBudget();
    EngineMemoryBudget(const EngineMemoryBudget&) = delete;
    EngineMemoryBudget& operator=(const EngineMemoryBudget&) = delete;

  private:
    std::size_t previous_;
};

// This thread's context (made on first use and dropped when the thread
// ends). Objects it makes belong to this thread.
fz_context* mupdf_context();

// A context family for one piece of work spread over several threads: a
// root context with real locks and its own store, and a clone of it for each
// helper thread. Everything it opens belongs to that one piece of work, so
// the shared store never compares keys of two documents. Objects made with
// the root may be used on a clone's thread only while the root's thread
// leaves them alone. All allocations count against the engine's budget.
class SharedEngineContext {
  public:
    explicit SharedEngineContext(std::size_t store_bytes);
    ~SharedEngineContext();
    SharedEngineContext(const SharedEngineContext&) = delete;
    SharedEngineContext& operator=(const SharedEngineContext&) = delete;

    // For the thread that made the family.
    fz_context* root() const noexcept { return root_; }
    // A context for another thread; dropped with fz_drop_context before the
    // family goes.
    fz_context* clone() const;

  private:
    struct Locks;
    std::unique_ptr<Locks> locks_;
    fz_context* root_ = nullptr;
};

// Drops what this thread's store caches (entries in use stay) and gives the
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
// Runs fn(ctx, data) inside fz_try; after fz_catch throws WorkStopped when
// the thread's work bound says stop or memory ran out, else MupdfError.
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
