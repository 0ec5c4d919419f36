/*
 * Builds a file's layout request by laying the settings that are present over the defaults of
 * FileInfo. Each setting is copied by its own line, so a new one needs both a field and a line
 * here.
 */
#include "core/file_processor.hpp"

namespace orvik {
namespace {

// A missing or null member leaves the field as it was. The field's type picks the conversion, so
// 2.7 copied to an int field becomes 2, while a string there throws.
template <typename T> void copy_member(const Json& settings, const char* key, T& field) {
    auto found = settings.find(key);
    if (found != settings.end() && !found->is_null()) {
        field = found->get<T>();
    }
}

} // namespace

FileInfo FileInfo::from_settings(std::filesystem::path path, const Json& settings, int pages) {
    FileInfo fi;
    fi.path = std::move(path);
    fi.pages = pages;
    // Anything but an object, null included, yields the defaults with the given path and page
    // count.
    if (!settings.is_object()) {
        return fi;
    }
    // A "pages" member overrides the `pages` argument set above.
    copy_member(settings, "pages", fi.pages);
    copy_member(settings, "copies", fi.copies);
    copy_member(settings, "paper_size", fi.paper_size);
    copy_member(settings, "print_type", fi.print_type);
    copy_member(settings, "sides_mode", fi.sides_mode);
    copy_member(settings, "orientation", fi.orientation);
    copy_member(settings, "page_range", fi.page_range);
    copy_member(settings, "numbering_mode", fi.numbering_mode);
    copy_member(settings, "numbering_start", fi.numbering_start);
    copy_member(settings, "scale", fi.scale);
    copy_member(settings, "layout_mode", fi.layout_mode);
    copy_member(settings, "slides_per_page", fi.slides_per_page);
    copy_member(settings, "slide_order", fi.slide_order);
    copy_member(settings, "slide_direction", fi.slide_direction);
    copy_member(settings, "slide_border", fi.slide_border);
    copy_member(settings, "slide_margin", fi.slide_margin);
    copy_member(settings, "booklet", fi.booklet);
    copy_member(settings, "booklet_direction", fi.booklet_direction);
    copy_member(settings, "booklet_paper_size", fi.booklet_paper_size);
    copy_member(settings, "booklet_pad_pages", fi.booklet_pad_pages);
    return fi;
}

} // namespace orvik
