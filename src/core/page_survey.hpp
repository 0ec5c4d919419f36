// One walk over a page's display list before it is rendered in bands: it
// decodes every image the page draws, whole and at the size it is drawn at,
// into the store (each band then finds the whole image there instead of
// decoding the part it needs, which for a JPEG means every row above it),
// and it tells whether the page is neutral: every colour, image and shading
// grey. A neutral page drawn straight in grey gives, pixel for pixel, the
// BT.601 luma of the page drawn in RGB, at a third of the work.
#pragma once

#include <mupdf/fitz.h>

namespace orvik {

struct PageSurvey {
    // Images and image masks drawn.
    int images = 0;
    bool neutral = true;
};

// Errors are MupdfError.
PageSurvey survey_page(fz_context* ctx, fz_display_list* list, fz_matrix ctm);

} // namespace orvik
