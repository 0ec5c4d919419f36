#include "core/print_imaging.hpp"

#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/page_count.hpp"
#include "core/page_survey.hpp"
#include "core/print_grey.hpp"
#include "platform/file_paths.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvik {
namespace {

using FzDisplayList = MupdfHandle<fz_display_list, fz_drop_display_list>;
using FzDevice = MupdfHandle<fz_device, fz_drop_device>;

// A band holds about this many bytes of RGB, and at least MIN_BAND_LINES
// lines: an A4 row at 600 dpi is 15 kB, so some 270 rows.
constexpr std::size_t BAND_BYTES = std::size_t{4} << 20;
constexpr int MIN_BAND_LINES = 16;
// Rendering threads of one page when the caller leaves it to the machine.
constexpr unsigned MAX_RENDER_THREADS = 4;
// The print's own cache of decoded images, fonts and objects: big enough for
// a page-sized photo to be decoded once for all of its bands.
constexpr std::size_t PRINT_STORE_BYTES = std::size_t{64} << 20;

// Owns a clone of a context family for the thread that made it.
class ContextClone {
  public:
    explicit ContextClone(const SharedEngineContext& family) : ctx_(family.clone()) {}
    ~ContextClone() { fz_drop_context(ctx_); }
    ContextClone(const ContextClone&) = delete;
    ContextClone& operator=(const ContextClone&) = delete;
    fz_context* get() const noexcept { return ctx_; }

  private:
    fz_context* ctx_;
};

// How a page's bitmap is cut: `count` bands of `lines` rows (or columns),
// the last one possibly shorter, drawn with `channels` samples a pixel.
struct Banding {
    int lines = 1;
    int count = 1;
    int channels = 3;

    static Banding of(const BandPlan& plan, int channels) {
        const bool rows = plan.order == BandOrder::top_to_bottom;
        const int across = rows ? plan.size.width : plan.size.height;
        const int along = rows ? plan.size.height : plan.size.width;
        const std::size_t line_bytes =
            static_cast<std::size_t>(across) * static_cast<std::size_t>(channels);
        Banding banding;
        banding.channels = channels;
        banding.lines = static_cast<int>(std::clamp<std::size_t>(
            BAND_BYTES / line_bytes, static_cast<std::size_t>(MIN_BAND_LINES),
            static_cast<std::size_t>(along)));
        banding.count = (along + banding.lines - 1) / banding.lines;
        return banding;
    }

    fz_irect box(const BandPlan& plan, int index) const {
        if (plan.order == BandOrder::top_to_bottom) {
            const int y0 = index * lines;
            return fz_irect{0, y0, plan.size.width, std::min(plan.size.height, y0 + lines)};
        }
        const int x1 = plan.size.width - index * lines;
        return fz_irect{std::max(0, x1 - lines), 0, x1, plan.size.height};
    }

    std::size_t buffer_bytes(const BandPlan& plan) const {
        const int across =
            plan.order == BandOrder::top_to_bottom ? plan.size.width : plan.size.height;
        return static_cast<std::size_t>(across) * static_cast<std::size_t>(lines) *
               static_cast<std::size_t>(channels);
    }
};

// Band buffers kept from page to page of a document: taken anew for every
// page, each would cost a page fault for every 4 kB it holds.
class BandBuffers {
  public:
    // Buffer `index`, at least `bytes` long; its samples are left as they were.
    std::uint8_t* get(std::size_t index, std::size_t bytes) {
        if (buffers_.size() <= index) {
            buffers_.resize(index + 1);
        }
        Buffer& buffer = buffers_[index];
        if (buffer.bytes < bytes) {
            buffer.data.reset();
            buffer.data.reset(new std::uint8_t[bytes]);
            buffer.bytes = bytes;
        }
        return buffer.data.get();
    }

  private:
    struct Buffer {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t bytes = 0;
    };
    std::vector<Buffer> buffers_;
};

// What every band of one page is drawn from.
struct PageDrawing {
    fz_display_list* list;
    fz_matrix ctm;
    const BandPlan& plan;
    const Banding& banding;
};

// Band `index` drawn into `buffer` with `ctx` (which may be any context of
// the family): in grey when the banding says so, else in RGB and turned grey
// when the plan says so.
PrintBand draw_band(fz_context* ctx, const PageDrawing& drawing, int index, std::uint8_t* buffer,
                    fz_cookie* cookie) {
    const fz_irect box = drawing.banding.box(drawing.plan, index);
    const bool drawn_grey = drawing.banding.channels == 1;
    FzPixmap pixmap(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        return fz_new_pixmap_with_bbox_and_data(
                            c, drawn_grey ? fz_device_gray(c) : fz_device_rgb(c), box, nullptr, 0,
                            buffer);
                    }));
    mupdf_guard(ctx, [&](fz_context* c) { fz_clear_pixmap_with_value(c, pixmap.get(), 0xFF); });
    FzDevice device(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        return fz_new_draw_device(c, fz_identity, pixmap.get());
                    }));
    mupdf_guard(ctx, [&](fz_context* c) {
        fz_run_display_list(c, drawing.list, device.get(), drawing.ctm, fz_rect_from_irect(box),
                            cookie);
        fz_close_device(c, device.get());
    });
    PrintBand band;
    band.x = box.x0;
    band.y = box.y0;
    band.width = box.x1 - box.x0;
    band.height = box.y1 - box.y0;
    band.channels = drawing.banding.channels;
    band.stride = static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.channels);
    band.samples = buffer;
    if (drawing.plan.grey && !drawn_grey) {
        grey_pixels_in_place(buffer, static_cast<std::size_t>(band.width) *
                                         static_cast<std::size_t>(band.height));
        band.channels = 1;
        band.stride = static_cast<std::size_t>(band.width);
    }
    return band;
}

// Bands rendered by helper threads and handed to the sink in order on the
// calling thread. Helper k of n renders bands k, k + n, k + 2n, … into its
// two slots in turn, each once the band before it in that slot has been
// handed over: a helper draws its next band while the sink takes its last,
// and at most two bands per helper exist at a time.
class BandRelay {
  public:
    BandRelay(const SharedEngineContext& family, const PageDrawing& drawing, int helpers,
              BandBuffers& buffers)
        : family_(family), drawing_(drawing), helpers_(helpers),
          slots_(static_cast<std::size_t>(helpers) * SLOTS_PER_HELPER) {
        for (std::size_t index = 0; index < slots_.size(); ++index) {
            slots_[index].buffer = buffers.get(index, drawing.banding.buffer_bytes(drawing.plan));
        }
    }

    void run(const BandSink& sink) {
        {
            std::vector<std::jthread> helpers;
            // Goes first on the way out, so that no helper waits for a slot
            // that is never freed.
            struct StopOnExit {
                BandRelay& relay;
                ~StopOnExit() { relay.stop(nullptr); }
            } stop_on_exit{*this};
            for (int helper = 0; helper < helpers_; ++helper) {
                helpers.emplace_back([this, helper] { render(helper); });
            }
            hand_over(sink);
        }
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

  private:
    static constexpr int SLOTS_PER_HELPER = 2;

    struct Slot {
        std::uint8_t* buffer = nullptr;
        PrintBand band;
        int index = -1;
        bool ready = false;
    };

    void render(int helper) {
        try {
            const ContextClone ctx(family_);
            for (int index = helper; index < drawing_.banding.count; index += helpers_) {
                Slot& slot = slot_of(index);
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return stopped_ || !slot.ready; });
                    if (stopped_) {
                        return;
                    }
                }
                const PrintBand band = draw_band(ctx.get(), drawing_, index, slot.buffer, &cookie_);
                {
                    std::lock_guard lock(mutex_);
                    slot.band = band;
                    slot.index = index;
                    slot.ready = true;
                }
                changed_.notify_all();
            }
        } catch (...) {
            stop(std::current_exception());
        }
    }

    void hand_over(const BandSink& sink) {
        for (int index = 0; index < drawing_.banding.count; ++index) {
            Slot& slot = slot_of(index);
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock,
                              [&] { return stopped_ || (slot.ready && slot.index == index); });
                if (stopped_) {
                    return;
                }
            }
            try {
                sink(slot.band);
            } catch (...) {
                stop(std::current_exception());
                return;
            }
            {
                std::lock_guard lock(mutex_);
                slot.ready = false;
            }
            changed_.notify_all();
        }
    }

    Slot& slot_of(int index) {
        const int helper = index % helpers_;
        const int turn = (index / helpers_) % SLOTS_PER_HELPER;
        return slots_[static_cast<std::size_t>(helper * SLOTS_PER_HELPER + turn)];
    }

    // Stops every helper; the first error given is the one the page ends with.
    void stop(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (error && !error_) {
                error_ = error;
            }
            stopped_ = true;
            // MuPDF polls this while drawing and gives up early.
            cookie_.abort = 1;
        }
        changed_.notify_all();
    }

    const SharedEngineContext& family_;
    const PageDrawing& drawing_;
    const int helpers_;
    std::vector<Slot> slots_;
    fz_cookie cookie_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::exception_ptr error_;
};

// Pages that fill pixels from images are drawn by several helpers. Text and
// line art get one: MuPDF renders and looks up every glyph under one lock of
// its shared glyph cache, so more threads only wait on each other, while one
// helper still draws the next band as the device takes the last.
int render_helpers(int images) {
    if (images == 0) {
        return 1;
    }
    return static_cast<int>(
        std::clamp(std::thread::hardware_concurrency(), 1u, MAX_RENDER_THREADS));
}

} // namespace

struct PrintDocument::Impl {
    SharedEngineContext family{PRINT_STORE_BYTES};
    FzDocument document;
    BandBuffers band_buffers;

    fz_context* ctx() const noexcept { return family.root(); }

    FzPage load_page(int page_index) const {
        return FzPage(ctx(), mupdf_guard(ctx(), [&](fz_context* c) {
                          return fz_load_page(c, document.get(), page_index);
                      }));
    }
};

PrintDocument::PrintDocument(const std::filesystem::path& pdf_path)
    : impl_(std::make_unique<Impl>()) {
    fz_context* ctx = impl_->ctx();
    const std::string name = platform::utf8_of(pdf_path);
    impl_->document = FzDocument(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return fz_open_document(c, name.c_str()); }));
}

PrintDocument::~PrintDocument() = default;

int PrintDocument::page_count() const {
    return checked_page_count(impl_->ctx(), impl_->document.get());
}

PixelSize PrintDocument::page_pixels(int page_index, int dpi) const {
    if (dpi < 1) {
        throw std::invalid_argument("print bitmap: the resolution must be at least 1 dpi");
    }
    const FzPage page = impl_->load_page(page_index);
    const fz_matrix scale =
        fz_scale(static_cast<float>(dpi / 72.0), static_cast<float>(dpi / 72.0));
    const fz_irect box = mupdf_guard(impl_->ctx(), [&](fz_context* c) {
        return fz_round_rect(fz_transform_rect(fz_bound_page(c, page.get()), scale));
    });
    return {box.x1 - box.x0, box.y1 - box.y0};
}

void PrintDocument::render_page(int page_index, const BandPlan& plan, const BandSink& sink) const {
    if (plan.size.width < 1 || plan.size.height < 1) {
        throw std::invalid_argument("print bitmap: the size must be at least 1 x 1");
    }
    fz_context* ctx = impl_->ctx();
    const FzPage page = impl_->load_page(page_index);
    const fz_rect bounds =
        mupdf_guard(ctx, [&](fz_context* c) { return fz_bound_page(c, page.get()); });
    const FzDisplayList list(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                                 return fz_new_display_list_from_page(c, page.get());
                             }));
    // The page's bounds onto [0, width] × [0, height].
    const float page_width = std::max(bounds.x1 - bounds.x0, 1e-3f);
    const float page_height = std::max(bounds.y1 - bounds.y0, 1e-3f);
    const fz_matrix ctm = fz_concat(fz_translate(-bounds.x0, -bounds.y0),
                                    fz_scale(static_cast<float>(plan.size.width) / page_width,
                                             static_cast<float>(plan.size.height) / page_height));
    const PageSurvey survey = survey_page(ctx, list.get(), ctm);

    // A grey page of a neutral drawing is drawn in grey at once: the same
    // pixels as its RGB drawing turned grey.
    const Banding banding = Banding::of(plan, plan.grey && survey.neutral ? 1 : 3);
    const PageDrawing drawing{list.get(), ctm, plan, banding};
    if (plan.threads == 1 || banding.count == 1) {
        std::uint8_t* buffer = impl_->band_buffers.get(0, banding.buffer_bytes(plan));
        for (int index = 0; index < banding.count; ++index) {
            sink(draw_band(ctx, drawing, index, buffer, nullptr));
        }
        return;
    }
    const int helpers = plan.threads > 1 ? plan.threads : render_helpers(survey.images);
    BandRelay(impl_->family, drawing, std::min(helpers, banding.count), impl_->band_buffers)
        .run(sink);
}

} // namespace orvik
