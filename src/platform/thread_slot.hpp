// One pointer per thread, handed to a release function when its thread ends.
// A thread_local object with a destructor cannot do this everywhere:
// mingw-w64 frees a thread's thread-local storage before it runs such
// destructors, which then work on freed memory.
#pragma once

namespace orvik::platform {

class ThreadSlot {
  public:
    using Release = void (*)(void* value);

    // `release` gets each thread's value (when not null) as the thread ends.
    // A slot lives as long as the program.
    explicit ThreadSlot(Release release);
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // This thread's value; null until set.
    void* get() const noexcept;
    void set(void* value);

  private:
    unsigned long key_;
};

} // namespace orvik::platform
