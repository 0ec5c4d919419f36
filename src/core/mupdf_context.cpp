#include "core/mupdf_context.hpp"

#include "core/mupdf_error.hpp"
#include "core/work_bound.hpp"
#include "platform/memory.hpp"
#include "platform/thread_slot.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvik {
namespace {

void ignore_message(void*, const char*) {}

// Each thread's cache of decoded fonts, images and objects. MuPDF's default
// (256 MiB) is kept for the life of the thread once a big document has
// filled it; a document's entries go with the document, and this bound is
// enough for the pages of one preview or print to stay warm.
constexpr std::size_t STORE_BYTES = std::size_t{32} << 20;

// Allocations refused by the budget on this thread, so that a failure MuPDF
// reports in other words is still known as a memory failure.
thread_local unsigned long refused_allocations = 0;

// MuPDF's allocator: malloc with a header that records each block's size,
// so that every byte in use is counted against one budget shared by the
// contexts of every thread.
class CountingAllocator {
  public:
    fz_alloc_context callbacks() {
        return {this, &CountingAllocator::allocate, &CountingAllocator::reallocate,
                &CountingAllocator::release};
    }

    std::size_t in_use() const noexcept { return in_use_.load(std::memory_order_relaxed); }
    std::size_t peak() const noexcept { return peak_.load(std::memory_order_relaxed); }
    std::size_t budget() const noexcept { return budget_.load(std::memory_order_relaxed); }
    std::size_t exchange_budget(std::size_t bytes) noexcept { return budget_.exchange(bytes); }

  private:
    // Keeps the user's block aligned as malloc's own.
    static constexpr std::size_t HEADER = alignof(std::max_align_t) > sizeof(std::size_t)
                                              ? alignof(std::max_align_t)
                                              : sizeof(std::size_t);

    bool reserve(std::size_t size) noexcept {
        const std::size_t now = in_use_.fetch_add(size, std::memory_order_relaxed) + size;
        if (now > budget_.load(std::memory_order_relaxed) || now < size) {
            in_use_.fetch_sub(size, std::memory_order_relaxed);
            ++refused_allocations;
            return false;
        }
        std::size_t peak = peak_.load(std::memory_order_relaxed);
        while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
        return true;
    }
    void unreserve(std::size_t size) noexcept {
        in_use_.fetch_sub(size, std::memory_order_relaxed);
    }

    static std::size_t size_of(void* block) noexcept {
        std::size_t size = 0;
        std::memcpy(&size, static_cast<char*>(block) - HEADER, sizeof size);
        return size;
    }

    static bool too_big(std::size_t size) noexcept {
        if (size > ENGINE_MAX_BLOCK_BYTES) {
            ++refused_allocations;
            return true;
        }
        return false;
    }

    static void* allocate(void* user, std::size_t size) {
        auto* self = static_cast<CountingAllocator*>(user);
        if (too_big(size) || !self->reserve(size)) {
            return nullptr;
        }
        char* raw = static_cast<char*>(std::malloc(size + HEADER));
        if (raw == nullptr) {
            self->unreserve(size);
            return nullptr;
        }
        std::memcpy(raw, &size, sizeof size);
        return raw + HEADER;
    }

    static void* reallocate(void* user, void* old, std::size_t size) {
        auto* self = static_cast<CountingAllocator*>(user);
        if (old == nullptr) {
            return allocate(user, size);
        }
        if (size == 0) {
            release(user, old);
            return nullptr;
        }
        const std::size_t old_size = size_of(old);
        if (too_big(size)) {
            return nullptr;
        }
        if (size > old_size && !self->reserve(size - old_size)) {
            return nullptr;
        }
        char* raw =
            static_cast<char*>(std::realloc(static_cast<char*>(old) - HEADER, size + HEADER));
        if (raw == nullptr) {
            if (size > old_size) {
                self->unreserve(size - old_size);
            }
            return nullptr;
        }
        if (size < old_size) {
            self->unreserve(old_size - size);
        }
        std::memcpy(raw, &size, sizeof size);
        return raw + HEADER;
    }

    static void release(void* user, void* block) {
        if (block == nullptr) {
            return;
        }
        static_cast<CountingAllocator*>(user)->unreserve(size_of(block));
        std::free(static_cast<char*>(block) - HEADER);
    }

    std::atomic<std::size_t> in_use_{0};
    std::atomic<std::size_t> peak_{0};
    std::atomic<std::size_t> budget_{ENGINE_MEMORY_BUDGET_BYTES};
};

CountingAllocator& shared_allocator() {
    // Never destroyed: contexts on threads that outlive static destruction
    // still allocate through it.
    static CountingAllocator* const allocator = [] {
        platform::keep_freed_memory_for_reuse();
        return new CountingAllocator();
    }();
    return *allocator;
}

// One context per thread, each with its own store, locks and glyph cache;
// they share only the counting allocator. Clones of one context would share
// the store, and MuPDF compares store keys across documents: comparing a key
// of one file with another's looks the object number up in the first file's
// xref and may grow it (pdf_get_xref_entry), under the feet of the thread
// that is using that document. A context is used by its own thread only, so
// it needs no locks: without them MuPDF's default ones do nothing.
class ThreadContext {
  public:
    ThreadContext() {
        const fz_alloc_context alloc = shared_allocator().callbacks();
        ctx_ = fz_new_context(&alloc, nullptr, STORE_BYTES);
        if (ctx_ == nullptr) {
            throw std::runtime_error("cannot create a MuPDF context");
        }
        fz_set_error_callback(ctx_, ignore_message, nullptr);
        fz_set_warning_callback(ctx_, ignore_message, nullptr);
        bool registered = true;
        fz_try(ctx_) {
            fz_register_document_handlers(ctx_);
        }
        fz_catch(ctx_) {
            registered = false;
        }
        if (!registered) {
            const std::string message = fz_caught_message(ctx_);
            fz_drop_context(ctx_);
            throw MupdfError(message);
        }
    }
    ~ThreadContext() { fz_drop_context(ctx_); }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    fz_context* get() const { return ctx_; }

  private:
    fz_context* ctx_ = nullptr;
};

// Registers the document handlers on a new context; drops it and throws on
// failure.
fz_context* with_handlers(fz_context* ctx) {
    fz_set_error_callback(ctx, ignore_message, nullptr);
    fz_set_warning_callback(ctx, ignore_message, nullptr);
    bool registered = true;
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
    }
    fz_catch(ctx) {
        registered = false;
    }
    if (!registered) {
        const std::string message = fz_caught_message(ctx);
        fz_drop_context(ctx);
        throw MupdfError(message);
    }
    return ctx;
}

} // namespace

fz_context* mupdf_context() {
    static platform::ThreadSlot* const slot = new platform::ThreadSlot(
        [](void* context) { delete static_cast<ThreadContext*>(context); });
    auto* context = static_cast<ThreadContext*>(slot->get());
    if (context == nullptr) {
        auto made = std::make_unique<ThreadContext>();
        slot->set(made.get());
        context = made.release();
    }
    return context->get();
}

void release_engine_memory() noexcept {
    try {
        fz_empty_store(mupdf_context());
    } catch (...) { // no context on this thread: nothing of it is cached
    }
    platform::release_free_memory();
}

std::size_t engine_memory_in_use() noexcept {
    return shared_allocator().in_use();
}
std::size_t engine_memory_peak() noexcept {
    return shared_allocator().peak();
}

EngineMemoryBudget::EngineMemoryBudget(std::size_t bytes) noexcept
    : previous_(shared_allocator().exchange_budget(bytes)) {}

EngineMemoryBudget::~EngineMemoryBudget() {
    shared_allocator().exchange_budget(previous_);
}

// MuPDF holds its locks for a few instructions (a reference count, a glyph
// cache lookup) but takes them for every glyph of every band: spinning a
// little before yielding costs far less than sleeping in the kernel.
class SpinLock {
  public:
    void lock() noexcept {
        for (int spins = 0; held_.test_and_set(std::memory_order_acquire); ++spins) {
            if (spins >= SPINS_BEFORE_YIELD) {
                std::this_thread::yield();
            }
        }
    }
    void unlock() noexcept { held_.clear(std::memory_order_release); }

  private:
    static constexpr int SPINS_BEFORE_YIELD = 64;
    std::atomic_flag held_;
};

struct SharedEngineContext::Locks {
    std::array<SpinLock, FZ_LOCK_MAX> locks;

    static void lock(void* user, int index) {
        static_cast<Locks*>(user)->locks[static_cast<std::size_t>(index)].lock();
    }
    static void unlock(void* user, int index) {
        static_cast<Locks*>(user)->locks[static_cast<std::size_t>(index)].unlock();
    }
};

SharedEngineContext::SharedEngineContext(std::size_t store_bytes)
    : locks_(std::make_unique<Locks>()) {
    const fz_alloc_context alloc = shared_allocator().callbacks();
    const fz_locks_context locks{locks_.get(), &Locks::lock, &Locks::unlock};
    fz_context* made = fz_new_context(&alloc, &locks, store_bytes);
    if (made == nullptr) {
        throw std::runtime_error("cannot create a MuPDF context");
    }
    root_ = with_handlers(made);
}

SharedEngineContext::~SharedEngineContext() {
    fz_drop_context(root_);
}

fz_context* SharedEngineContext::clone() const {
    fz_context* made = fz_clone_context(root_);
    if (made == nullptr) {
        throw std::runtime_error("cannot clone a MuPDF context");
    }
    fz_set_error_callback(made, ignore_message, nullptr);
    fz_set_warning_callback(made, ignore_message, nullptr);
    return made;
}

namespace mupdf_detail {

void run_guarded(fz_context* ctx, void (*fn)(fz_context*, void*), void* data) {
    bool failed = false;
    const unsigned long refused_before = refused_allocations;
    fz_try(ctx) {
        fn(ctx, data);
    }
    fz_catch(ctx) {
        failed = true;
    }
    if (failed) {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY || refused_allocations != refused_before) {
            throw WorkStopped(StopCause::out_of_memory);
        }
        if (const WorkBound* bound = current_work_bound()) {
            bound->check();
        }
        const char* message = fz_caught_message(ctx);
        throw MupdfError(message != nullptr && *message != '\0' ? message : "MuPDF error");
    }
}

} // namespace mupdf_detail
} // namespace orvik
