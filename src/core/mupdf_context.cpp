#include "core/mupdf_context.hpp"

#include "core/mupdf_error.hpp"
#include "platform/memory.hpp"

#include <array>
#include <mutex>
#include <stdexcept>
#include <string>

namespace orvik {
namespace {

void ignore_message(void*, const char*) {}

// The cache of decoded fonts, images and objects shared by every thread.
// MuPDF's default (256 MiB) is kept for the life of the process once a big
// document has filled it; this bound is enough for the pages of one preview
// or print to stay warm.
constexpr std::size_t STORE_BYTES = std::size_t{64} << 20;

// The base context and its locks. Made once and never dropped: clones on
// threads that outlive static destruction still refer to it.
class BaseContext {
  public:
    BaseContext() {
        fz_locks_context locks{this, &BaseContext::lock, &BaseContext::unlock};
        ctx_ = fz_new_context(nullptr, &locks, STORE_BYTES);
        if (ctx_ == nullptr) {
            throw std::runtime_error("cannot create the MuPDF context");
        }
        quieten(ctx_);
        bool registered = true;
        fz_try(ctx_) {
            fz_register_document_handlers(ctx_);
        }
        fz_catch(ctx_) {
            registered = false;
        }
        if (!registered) {
            throw MupdfError(fz_caught_message(ctx_));
        }
    }

    static void quieten(fz_context* ctx) {
        fz_set_error_callback(ctx, ignore_message, nullptr);
        fz_set_warning_callback(ctx, ignore_message, nullptr);
    }

    fz_context* get() const { return ctx_; }

  private:
    static void lock(void* user, int id) {
        static_cast<BaseContext*>(user)->mutexes_[static_cast<std::size_t>(id)].lock();
    }
    static void unlock(void* user, int id) {
        static_cast<BaseContext*>(user)->mutexes_[static_cast<std::size_t>(id)].unlock();
    }

    std::array<std::mutex, FZ_LOCK_MAX> mutexes_;
    fz_context* ctx_ = nullptr;
};

fz_context* base_context() {
    static BaseContext* const base = new BaseContext();
    return base->get();
}

class ThreadContext {
  public:
    ThreadContext() : ctx_(fz_clone_context(base_context())) {
        if (ctx_ == nullptr) {
            throw std::runtime_error("cannot clone the MuPDF context");
        }
        BaseContext::quieten(ctx_);
    }
    ~ThreadContext() { fz_drop_context(ctx_); }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    fz_context* get() const { return ctx_; }

  private:
    fz_context* ctx_;
};

} // namespace

fz_context* mupdf_context() {
    thread_local ThreadContext context;
    return context.get();
}

void release_engine_memory() noexcept {
    try {
        fz_empty_store(mupdf_context());
    } catch (...) { // no context on this thread: nothing of it is cached
    }
    platform::release_free_memory();
}

namespace mupdf_detail {

void run_guarded(fz_context* ctx, void (*fn)(fz_context*, void*), void* data) {
    bool failed = false;
    fz_try(ctx) {
        fn(ctx, data);
    }
    fz_catch(ctx) {
        failed = true;
    }
    if (failed) {
        const char* message = fz_caught_message(ctx);
        throw MupdfError(message != nullptr && *message != '\0' ? message : "MuPDF error");
    }
}

} // namespace mupdf_detail
} // namespace orvik
