// Silent spooling of a prepared PDF: a DEVMODE for the job's paper,
// orientation, colour and sides that the driver must confirm unchanged, then
// every page fitted into the printable area (its size at the printer's
// resolution, scaled with its proportions kept) and rendered once, straight
// at that size, band by band into one spooler document. Copies are repeated
// inside the document (collated) and rendered again; the DEVMODE always asks
// the driver for one copy.
#include "common/errors.hpp"
#include "common/json_members.hpp"
#include "common/logging.hpp"
#include "core/print_imaging.hpp"
#include "platform/stored_file.hpp"
#include "services/printing/printer_handles.hpp"
#include "services/printing/printer_service.hpp"
#include "services/queue/cancel_signal.hpp"
#include "services/queue/spool_outcomes.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace orvik {

namespace {

using namespace platform;

constexpr const char* NO_DEVMODE = "تعذر قراءة إعدادات تعريف الطابعة";
constexpr const char* DRIVER_REFUSED =
    "تعريف الطابعة لم يقبل إعدادات الورق أو اللون أو الوجهين المطلوبة";
constexpr const char* PDF_MISSING = "ملف الطباعة المجهز غير موجود";
constexpr const char* NO_PRINTER = "لا توجد طابعة افتراضية أو طابعة محددة";
constexpr const char* CANCELLED = "تم إلغاء مهمة الطباعة";

const Logger& printer_log() {
    static const Logger logger("services.printer_service");
    return logger;
}

// A nonzero request wins over the settings; 0 means take "copies" from them, or 1 if it is absent
// or not a number. Fractions are cut and the result is held to 1..999: 2.7 gives 2, -3 gives 1,
// 5000 gives 999.
int copies_to_print(int requested, const Json& settings) {
    double copies = requested;
    if (requested == 0) {
        const auto found = settings.find("copies");
        copies = found != settings.end() && found->is_number() ? found->get<double>() : 1.0;
    }
    // NaN would pass through clamp, and casting it to int is undefined, so it has to leave here;
    // infinity also becomes 1 rather than 999.
    if (!std::isfinite(copies)) {
        return 1;
    }
    return static_cast<int>(std::clamp(std::trunc(copies), 1.0, 999.0));
}

// The values written into the DEVMODE, compared after the driver's merge.
struct DevmodeValues {
    std::int16_t orientation;
    std::int16_t paper;
    std::int16_t duplex;
    std::int16_t color;
    std::int16_t copies = 1;
    std::int16_t scale = 100;

    // A driver may adjust members while merging, so each one written is compared again; a single
    // difference counts as a refusal.
    bool confirmed_by(const DEVMODE& devmode) const {
        return devmode.dmOrientation == orientation && devmode.dmPaperSize == paper &&
               devmode.dmDuplex == duplex && devmode.dmColor == color &&
               devmode.dmCopies == copies && devmode.dmScale == scale;
    }
};

// Owns the device context; releasing it logs instead of failing.
class PrinterDc {
  public:
    // Takes over dc and keeps a reference to api, which must outlive this object.
    PrinterDc(WindowsPrinting& api, DeviceContext dc) : api_(api), dc_(dc) {}
    ~PrinterDc() {
        // Destructors are noexcept by default: an exception escaping here would end the process,
        // perhaps while another one is already unwinding.
        try {
            api_.DeleteDC(dc_);
        } catch (const std::exception& error) {
            printer_log().warning(std::string("Unable to release printer DC: ") + error.what());
        } catch (...) {
            printer_log().warning("Unable to release printer DC");
        }
    }
    PrinterDc(const PrinterDc&) = delete;
    PrinterDc& operator=(const PrinterDc&) = delete;
    DeviceContext get() const noexcept { return dc_; }

  private:
    WindowsPrinting& api_;
    DeviceContext dc_;
};

// Abandonment is tested first, so it wins when both states are set. A null signal means the work
// cannot be stopped this way.
void stop_if_cancelled(const CancelSignal* cancel_event) {
    if (cancel_event && cancel_event->is_abandoned()) {
        throw WorkAbandoned();
    }
    if (cancel_event && cancel_event->is_set()) {
        throw PrintCancelled(CANCELLED);
    }
}

BitmapView view_of(const PrintBand& band) {
    BitmapView view;
    view.width = band.width;
    view.height = band.height;
    view.channels = band.channels;
    view.stride = band.stride;
    view.samples = band.samples;
    return view;
}

// What spool_sides needs to know beyond the document itself. pad adds one blank side after every
// copy.
struct SpoolPlan {
    int pages = 0;
    int copies = 1;
    bool pad = false;
    bool color = true;
    // A landscape side reaches the printer turned onto the sheet's feed
    // direction, its right edge first: its bands go in that order.
    BandOrder order = BandOrder::top_to_bottom;
    // Counts sides, not sheets: 3 pages with a pad in 2 copies give (3 + 1) * 2 = 8. Progress is
    // reported against this number.
    int total() const { return (pages + (pad ? 1 : 0)) * copies; }
};

// Every side of every copy into the open document.
void spool_sides(WindowsPrinting& api, DeviceContext dc, const PrintDocument& document,
                 const SpoolPlan& plan, const PrintRequest& request) {
    // HORZRES and VERTRES give the printable area in device pixels, the unit used for placing the
    // bands below.
    const int printable_width = api.GetDeviceCaps(dc, HORZRES);
    const int printable_height = api.GetDeviceCaps(dc, VERTRES);
    const int total = plan.total();
    int completed = 0;
    // Called after EndPage for blank sides as well, so completed reaches total exactly when the
    // last side is done.
    const auto side_done = [&] {
        ++completed;
        if (request.progress) {
            request.progress(completed, total);
        }
    };
    for (int copy = 0; copy < plan.copies; ++copy) {
        for (int page = 0; page < plan.pages; ++page) {
            // Asked before StartPage, so a cancellation takes effect between sides and the
            // exception leaves no page open.
            stop_if_cancelled(request.cancel_event);
            const int dpi = rendering_dpi(api.GetDeviceCaps(dc, LOGPIXELSX));
            // The page's size at the printer's resolution only supplies the proportions and scale
            // for fit_bitmap; rendering uses the placed size.
            const PixelSize rendered = document.page_pixels(page, dpi);
            const PlacedBitmap placed =
                fit_bitmap(printable_width, printable_height, rendered.width, rendered.height);
            BandPlan band_plan;
            band_plan.size = {placed.width, placed.height};
            band_plan.grey = !plan.color;
            band_plan.order = plan.order;
            api.StartPage(dc);
            document.render_page(page, band_plan, [&](const PrintBand& band) {
                // Band coordinates are relative to the placed page, so its offset is added: with
                // top 40, a band at y 256 is drawn at 296.
                api.StretchDIBits(dc, placed.left + band.x, placed.top + band.y, band.width,
                                  band.height, view_of(band));
            });
            api.EndPage(dc);
            side_done();
        }
        if (plan.pad) {
            stop_if_cancelled(request.cancel_event);
            // A page started and ended with nothing drawn comes out as the blank side.
            api.StartPage(dc);
            api.EndPage(dc);
            side_done();
        }
    }
}

} // namespace

// Starts from the printer's current DEVMODE, so members not set here keep the driver's own values
// going into the merge. Missing settings fall back to portrait, A4, one side and colour. Throws
// when the printer has no DEVMODE or the driver does not confirm the values.
DEVMODE PrinterService::configure_devmode(const std::string& printer_name,
                                          const Json& settings) const {
    WindowsPrinting& api = modules_();
    OpenedPrinter printer(api, printer_name);
    PRINTER_INFO_2 info = api.GetPrinter(printer.get());
    if (!info.pDevMode) {
        throw std::runtime_error(NO_DEVMODE);
    }
    DEVMODE devmode = std::move(*info.pDevMode);
    const DevmodeValues wanted{
        orientation_code(text_of(settings, "orientation", "portrait")),
        paper_code(text_of(settings, "paper_size", "A4")),
        duplex_code(text_of(settings, "sides_mode", "one_side")),
        color_code(text_of(settings, "print_type", "color")),
    };
    devmode.dmOrientation = wanted.orientation;
    devmode.dmPaperSize = wanted.paper;
    devmode.dmDuplex = wanted.duplex;
    devmode.dmColor = wanted.color;
    devmode.dmCopies = wanted.copies;
    devmode.dmScale = wanted.scale;
    // A driver heeds only the members whose bits are set in dmFields, so assigning the values
    // alone would not be enough.
    devmode.dmFields |= DM_ORIENTATION | DM_PAPERSIZE | DM_DUPLEX | DM_COLOR | DM_COPIES | DM_SCALE;
    // An explicit paper length or width overrides dmPaperSize, so leftovers from the printer's
    // defaults must not stay marked as valid.
    devmode.dmFields &= ~(DM_PAPERLENGTH | DM_PAPERWIDTH | DM_FORMNAME);

    // The driver reads devmode and writes its merged answer into the same object, which is why the
    // requested values are kept apart in wanted.
    const int result =
        api.DocumentProperties(printer.get(), printer_name, devmode, DM_IN_BUFFER | DM_OUT_BUFFER);
    if (result != IDOK || !wanted.confirmed_by(devmode)) {
        throw std::runtime_error(DRIVER_REFUSED);
    }
    return devmode;
}

namespace {

// The first root that yields the file wins. With no roots the result is empty, and print_pdf then
// checks the plain path instead.
std::optional<platform::StoredFile> open_stored(const PrintRequest& request) {
    for (const std::filesystem::path& root : request.stored_roots) {
        if (auto file = platform::StoredFile::open(root, request.pdf_path)) {
            return file;
        }
    }
    return std::nullopt;
}

} // namespace

int PrinterService::print_pdf(const PrintRequest& request) const {
    std::error_code ignored;
    // What is printed is the file that was checked, whatever replaces it.
    const std::optional<platform::StoredFile> stored = open_stored(request);
    if (request.stored_roots.empty() ? !std::filesystem::is_regular_file(request.pdf_path, ignored)
                                     : !stored) {
        throw FileNotFoundError(PDF_MISSING);
    }
    // stored stays in scope until the return, so it outlives the document that reads through this
    // path.
    const std::filesystem::path& readable = stored ? stored->readable_path() : request.pdf_path;
    std::string printer_name = request.printer_name;
    if (printer_name.empty()) {
        // get_default_printer turns its own failures into an empty name, so a failed query and a
        // missing default both end in NO_PRINTER.
        printer_name = get_default_printer();
        if (printer_name.empty()) {
            throw std::runtime_error(NO_PRINTER);
        }
    }
    // Settings that are not an object count as empty. The request's own print type and sides only
    // fill gaps; values already in the settings win.
    Json settings = request.settings.is_object() ? request.settings : Json::object();
    if (!settings.contains("print_type")) {
        settings["print_type"] = request.print_type;
    }
    if (!settings.contains("sides_mode")) {
        settings["sides_mode"] = request.sides;
    }

    SpoolPlan plan;
    plan.copies = copies_to_print(request.copies, settings);
    // Any value other than "color" renders in grey.
    plan.color = text_of(settings, "print_type", "color") == "color";
    if (text_of(settings, "orientation", "portrait") == "landscape") {
        plan.order = BandOrder::right_to_left;
    }

    WindowsPrinting& api = modules_();
    // Runs before StartDoc, so a refusal by the driver leaves no job in the queue.
    const DEVMODE devmode = configure_devmode(printer_name, settings);
    // Declared outside the try block, so the context is still alive when the handler calls
    // AbortDoc.
    PrinterDc dc(api, api.CreateDC("WINSPOOL", printer_name, devmode));
    const PrintDocument document(readable);

    plan.pages = document.page_count();
    // In two-sided printing an odd page count would start the next copy on the back of the last
    // sheet. With 3 pages and 2 copies, the blank fourth side makes the second copy begin on side
    // 5, a front. A single copy has nothing after it and needs no pad.
    plan.pad = text_of(settings, "sides_mode", "one_side") != "one_side" && plan.pages % 2 == 1 &&
               plan.copies > 1;

    const std::string title = request.document_title.empty()
                                  ? spool_document_title(request.pdf_path)
                                  : document_title_from_name(request.document_title);
    int spool_job_id = 0;
    try {
        // A negative answer is stored as 0, so callers never see a negative id.
        spool_job_id = std::max(0, api.StartDoc(dc.get(), title));
        // Reported before the first page, so the caller knows the id while spooling is still under
        // way.
        if (request.spool_started) {
            request.spool_started(spool_job_id);
        }
        spool_sides(api, dc.get(), document, plan, request);
        api.EndDoc(dc.get());
    } catch (...) {
        // Cancellation and exceptions from the callbacks land here too. A failing AbortDoc is
        // swallowed so that the rethrow below still carries the original exception.
        try {
            api.AbortDoc(dc.get());
        } catch (...) {
        }
        throw;
    }
    return spool_job_id;
}

} // namespace orvik
