/*
 * Builds the agent's status page as one HTML string and serves it to browsers that open it
 * directly. status_page first refuses requests by their headers, then appends the sections for
 * paired sites, printers and jobs, read anew from the store and the printer provider. The section
 * builders turn JSON records into rows of plain text, and table escapes the cells, so rows must
 * hold raw text; escaping earlier would show the entities to the user. The page reloads itself
 * every ten seconds, and each load repeats all these reads.
 */
#include "agent/status_page.hpp"

#include "agent/http/http_error.hpp"
#include "config/settings.hpp"
#include "platform/windows_printing.hpp"
#include "services/store/job_store.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace orvik {

namespace {

// Placed inline in the page, since the policy header set in status_page lets no style sheet be
// loaded.
constexpr const char* PAGE_STYLE =
    "body{font-family:system-ui,'Segoe UI',Tahoma,sans-serif;margin:2rem auto;max-width:60rem;"
    "padding:0 1rem;color:#0f172a;background:#f8fafc}"
    "h1{color:#059669;font-size:1.5rem}h2{font-size:1.1rem;margin-top:2rem}"
    "table{border-collapse:collapse;width:100%;background:#fff}"
    "th,td{border:1px solid #cbd5e1;padding:.4rem .6rem;text-align:start}"
    "th{background:#e2e8f0}.empty{color:#64748b}"
    "bdi{unicode-bidi:isolate}";

// A member as the page shows it: its text, other values as JSON, "" for none.
std::string shown_text(const Json& record, const char* name) {
    const auto found = record.find(name);
    if (found == record.end() || found->is_null()) {
        return {};
    }
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// "2027-01-02T00:52:42.200082+00:00" as "2027-01-02 00:52:42 UTC".
std::string time_text(const std::string& stored) {
    // 19 characters are the date (10), the T and the time (8), so both substr calls stay in range.
    // Other texts, the empty one included, are returned unchanged. The offset is cut off, not
    // applied, so the UTC label holds only for times stored in UTC.
    if (stored.size() < 19 || stored[10] != 'T') {
        return stored;
    }
    return stored.substr(0, 10) + " " + stored.substr(11, 8) + " UTC";
}

// A status without an entry in the list is shown by its stored name, so a new status needs a label
// here to appear in Arabic.
std::string job_status_text(const std::string& status) {
    static const std::vector<std::pair<std::string, std::string>> labels{
        {"queued", "في الانتظار"},
        {"preparing", "قيد التجهيز"},
        {"spooling", "قيد الإرسال إلى الطابعة"},
        {"printed", "طُبعت"},
        {"submitted", "أُرسلت إلى الطابعة"},
        {"attention", "تحتاج إلى تدخل"},
        {"failed", "فشلت"},
        {"cancelled", "أُلغيت"},
    };
    for (const auto& [name, label] : labels) {
        if (name == status) {
            return label;
        }
    }
    return status;
}

// The status is a set of bits, so several labels can apply at once: a paused printer that is out
// of paper gets both, in list order, joined by an Arabic comma. Only 0, with no bit set, reads as
// ready.
std::string printer_state_text(std::uint32_t status) {
    if (status == 0) {
        return "جاهزة";
    }
    static const std::vector<std::pair<std::uint32_t, std::string>> labels{
        {platform::PRINTER_STATUS_PAUSED, "متوقفة مؤقتاً"},
        {platform::PRINTER_STATUS_ERROR, "خطأ"},
        {platform::PRINTER_STATUS_PAPER_JAM, "انحشار الورق"},
        {platform::PRINTER_STATUS_PAPER_OUT, "نفد الورق"},
        {platform::PRINTER_STATUS_OFFLINE, "غير متصلة"},
        {platform::PRINTER_STATUS_PRINTING, "تطبع الآن"},
    };
    std::string text;
    // Each labelled bit is cleared from this copy; what remains has no label and is shown as one
    // hexadecimal number, so that no reported state is lost.
    std::uint32_t rest = status;
    for (const auto& [bit, label] : labels) {
        if (status & bit) {
            text += (text.empty() ? "" : "، ") + label;
            rest &= ~bit;
        }
    }
    if (rest != 0) {
        // The longest text is "0x", eight digits and the terminator, 11 bytes in all.
        char code[16];
        std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(rest));
        text += (text.empty() ? "" : "، ") + std::string("حالة أخرى (") + code + ")";
    }
    return text;
}

// A table with a header row, or a line that says there is nothing.
std::string table(const std::vector<std::string>& heads,
                  const std::vector<std::vector<std::string>>& rows, const char* when_empty) {
    // when_empty and the heads go into the page unescaped, so they must be fixed texts and not
    // values from a record.
    if (rows.empty()) {
        return std::string("<p class=\"empty\">") + when_empty + "</p>\n";
    }
    std::string html = "<table>\n<tr>";
    for (const auto& head : heads) {
        html += "<th>" + head + "</th>";
    }
    html += "</tr>\n";
    for (const auto& row : rows) {
        html += "<tr>";
        for (const auto& cell : row) {
            // The bdi element isolates each cell's direction, so that a Latin file name or address
            // does not reorder the text around it on this right-to-left page.
            html += "<td><bdi>" + html_escaped(cell) + "</bdi></td>";
        }
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

std::string paired_sites_section(JobStore& store) {
    std::vector<std::vector<std::string>> rows;
    for (const Json& site : store.paired_origins()) {
        rows.push_back({shown_text(site, "origin"), time_text(shown_text(site, "paired_at")),
                        time_text(shown_text(site, "last_used_at"))});
    }
    return "<h2>المواقع المرتبطة</h2>\n" +
           table({"الموقع", "تاريخ الربط", "آخر استخدام"}, rows, "لم يُربط أي موقع بعد");
}

std::string printers_section(AppState& state) {
    std::vector<std::vector<std::string>> rows;
    // Calling an unset provider would throw, so without one the list is empty and the section
    // shows its no-printers line.
    const std::vector<Json> printers =
        state.printer_provider ? state.printer_provider() : std::vector<Json>{};
    for (const Json& printer : printers) {
        const Json status = printer.value("status", Json(0));
        rows.push_back({shown_text(printer, "name"),
                        printer_state_text(status.is_number_unsigned() || status.is_number_integer()
                                               ? status.get<std::uint32_t>()
                                               : 0),
                        shown_text(printer, "jobs"),
                        printer.value("is_default", false) ? "نعم" : ""});
    }
    return "<h2>الطابعات</h2>\n" + table({"الطابعة", "الحالة", "مهام في الطابور", "الافتراضية"},
                                         rows, "لا توجد طابعات متاحة على هذا الجهاز");
}

std::string jobs_section(JobStore& store) {
    std::vector<std::vector<std::string>> rows;
    for (const Json& job : store.list_jobs(STATUS_PAGE_JOBS)) {
        // Cells must follow the order of the headings below: table matches them by position alone
        // and compares no counts.
        rows.push_back(
            {shown_text(job, "filename"), shown_text(job, "printer_name"),
             job_status_text(shown_text(job, "status")),
             shown_text(job, "progress_current") + " / " + shown_text(job, "progress_total"),
             time_text(shown_text(job, "updated_at")), shown_text(job, "error")});
    }
    return "<h2>آخر مهام الطباعة</h2>\n" +
           table({"الملف", "الطابعة", "الحالة", "التقدم", "آخر تحديث", "الخطأ"}, rows,
                 "لا توجد مهام طباعة");
}

bool accepts_html(const http::Request& request) {
    return request.header("Accept").value_or("").find("text/html") != std::string::npos;
}

} // namespace

// Works in a single pass, so the ampersand of an entity just written is not escaped again. The
// five characters are ASCII, which leaves the bytes of longer UTF-8 characters untouched. The
// reserved size is only a starting point; entities make the result grow.
std::string html_escaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : text) {
        switch (character) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

http::Response status_page(App& app, const http::Request& request) {
    // Browsers send no Origin when the user opens an address directly, but do so for a
    // cross-origin fetch. Both header tests come before the store and printers are read, so a
    // refused request costs nothing more.
    if (request.header("Origin")) {
        throw http::HttpError(403, "صفحة الحالة تُفتح في المتصفح مباشرة، لا من موقع آخر");
    }
    if (!accepts_html(request)) {
        throw http::HttpError(406, "صفحة الحالة تُعرض في المتصفح فقط");
    }
    AppState& state = app.state();
    const std::string address =
        std::string(config::AGENT_HOST) + ":" + std::to_string(app.listening_port());
    std::string html = "<!DOCTYPE html>\n<html lang=\"ar\" dir=\"rtl\">\n<head>\n"
                       "<meta charset=\"utf-8\">\n"
                       "<meta http-equiv=\"refresh\" content=\"10\">\n"
                       "<title>حالة Orvik Print</title>\n<style>";
    html += PAGE_STYLE;
    html += "</style>\n</head>\n<body>\n<h1>Orvik Print — يعمل</h1>\n<table>\n";
    html +=
        "<tr><th>الإصدار</th><td><bdi>" + html_escaped(config::APP_VERSION) + "</bdi></td></tr>\n";
    html += "<tr><th>عنوان الاتصال</th><td><bdi>http://" + html_escaped(address) +
            "</bdi></td></tr>\n</table>\n";
    html += paired_sites_section(*state.store);
    html += printers_section(state);
    html += jobs_section(*state.store);
    html += "</body>\n</html>\n";

    // The text is moved into the response, so everything must be appended before this step.
    http::Response page = http::Response::bytes(200, "text/html; charset=utf-8", std::move(html));
    // Nothing on it may be framed, scripted or fetched.
    page.set_header("Content-Security-Policy",
                    "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
    // Holds the browser to the declared content type instead of guessing one from the body.
    page.set_header("X-Content-Type-Options", "nosniff");
    page.set_header("Referrer-Policy", "no-referrer");
    return page;
}

// The handler keeps a reference to app, which must therefore outlive every request routed to it.
void register_status_page(App& app) {
    app.router().get(STATUS_PAGE_PATH,
                     [&app](http::Request& request) { return status_page(app, request); });
}

} // namespace orvik
