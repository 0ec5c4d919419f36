// FileInfo: one file and its layout request, as handed to
// PdfEngine::prepare_for_print. Every member of a PrintSettings record is a
// field of the same name.
#pragma once

#include "common/json.hpp"

#include <filesystem>
#include <string>

namespace orvik {

struct FileInfo {
    std::filesystem::path path;
    // The file's own name where `path` does not carry it (a file read through
    // its opened descriptor): its extension tells an image from a PDF.
    std::filesystem::path name;
    int pages = 1;
    int copies = 1;
    std::string paper_size = "A4";
    std::string print_type = "color";
    std::string sides_mode = "one_side";
    std::string orientation = "portrait";
    std::string page_range;
    std::string numbering_mode = "off";
    int numbering_start = 1;
    int scale = 100;
    std::string layout_mode = "normal";
    int slides_per_page = 1;
    std::string slide_order = "horizontal";
    std::string slide_direction = "rtl";
    bool slide_border = false;
    double slide_margin = 5.0;
    bool booklet = false;
    std::string booklet_direction = "right";
    std::string booklet_paper_size = "A4";
    bool booklet_pad_pages = true;

    // A FileInfo for `path` with every member of `settings` (a PrintSettings
    // record, or any object holding some of its members) copied onto the
    // field of the same name; other fields keep their defaults. Members that
    // name no field are ignored; a member of the wrong type throws
    // nlohmann's type error.
    static FileInfo from_settings(std::filesystem::path path, const Json& settings, int pages = 1);
};

} // namespace orvik
