/*
 * Plays a display list into a MuPDF device that draws nothing and whose callbacks just inspect
 * what they are handed. survey_page builds the device, runs the list through it and returns the
 * result stored behind the device's own fields, which the callbacks reach through survey_of. The
 * neutral flag starts true and callbacks can only clear it, so one coloured item decides for the
 * page, whatever the order. Image callbacks also decode, whether or not the flag is already
 * cleared, and leave the pixmaps to the context's store.
 */
#include "core/page_survey.hpp"

#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"

namespace orvik {
namespace {

using FzDevice = MupdfHandle<fz_device, fz_drop_device>;

// The fz_device must stay the first member: MuPDF allocates and passes around a pointer to it, and
// the casts rely on both structs starting at the same address.
struct SurveyDevice {
    fz_device super;
    PageSurvey survey;
};

// Valid just for devices allocated by survey_page with the size of SurveyDevice; any other device
// has no survey behind it.
PageSurvey& survey_of(fz_device* device) {
    return reinterpret_cast<SurveyDevice*>(device)->survey;
}

// A colour stays the same drawn in grey or in RGB when MuPDF turns it into
// equal red, green and blue, and into exactly that grey: the draw device
// converts a colour into its pixmap's colour space and then to bytes the
// same way for every component.
bool neutral_colour(fz_context* ctx, fz_colorspace* colorspace, const float* colour,
                    fz_color_params params) {
    // Without a colour space there is no colour to convert, and device grey is neutral by
    // definition, so both skip the conversions.
    if (colorspace == nullptr || fz_colorspace_is_device_gray(ctx, colorspace)) {
        return true;
    }
    float rgb[FZ_MAX_COLORS] = {};
    float grey[FZ_MAX_COLORS] = {};
    fz_convert_color(ctx, colorspace, colour, fz_device_rgb(ctx), rgb, nullptr, params);
    fz_convert_color(ctx, colorspace, colour, fz_device_gray(ctx), grey, nullptr, params);
    // The comparison is exact on purpose, since a tiny difference could round to another byte.
    // Values 0.5, 0.5, 0.5 with grey 0.5 pass; pure red 1, 0, 0 fails at the first test.
    return rgb[0] == rgb[1] && rgb[1] == rgb[2] && rgb[0] == grey[0];
}

void note_colour(fz_context* ctx, fz_device* device, fz_colorspace* colorspace, const float* colour,
                 fz_color_params params) {
    PageSurvey& survey = survey_of(device);
    // Once the flag is false the conversion is skipped and the flag stays false.
    survey.neutral = survey.neutral && neutral_colour(ctx, colorspace, colour, params);
}

// Type 3 glyphs are drawn from their own content, which may carry colours
// of its own that this walk does not see.
bool has_type3_glyphs(const fz_text* text) {
    // A text object is a chain of spans with one font each, so a single Type 3 span is enough.
    // MuPDF sets t3procs for Type 3 fonts alone.
    for (const fz_text_span* span = text->head; span != nullptr; span = span->next) {
        if (span->font != nullptr && span->font->t3procs != nullptr) {
            return true;
        }
    }
    return false;
}

void note_glyphs(fz_device* device, const fz_text* text) {
    if (has_type3_glyphs(text)) {
        survey_of(device).neutral = false;
    }
}

void note_text(fz_context* ctx, fz_device* device, const fz_text* text, fz_colorspace* colorspace,
               const float* colour, fz_color_params params) {
    note_colour(ctx, device, colorspace, colour, params);
    note_glyphs(device, text);
}

// The null area asks for the whole image, and the matrix gives the size it is drawn at. Dropping
// the pixmap at once releases this reference alone; the store may keep its own. A soft mask is a
// separate image and is decoded too, but the pair counts as one: an image with a mask drawn twice
// adds 2.
void keep_decoded(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm) {
    ++survey_of(device).images;
    for (fz_image* part : {image, image->mask}) {
        if (part != nullptr) {
            int width = 0;
            int height = 0;
            fz_drop_pixmap(ctx,
                           fz_get_pixmap_from_image(ctx, part, nullptr, &ctm, &width, &height));
        }
    }
}

void survey_fill_path(fz_context* ctx, fz_device* device, const fz_path*, int, fz_matrix,
                      fz_colorspace* colorspace, const float* colour, float,
                      fz_color_params params) {
    note_colour(ctx, device, colorspace, colour, params);
}

void survey_stroke_path(fz_context* ctx, fz_device* device, const fz_path*, const fz_stroke_state*,
                        fz_matrix, fz_colorspace* colorspace, const float* colour, float,
                        fz_color_params params) {
    note_colour(ctx, device, colorspace, colour, params);
}

void survey_fill_text(fz_context* ctx, fz_device* device, const fz_text* text, fz_matrix,
                      fz_colorspace* colorspace, const float* colour, float,
                      fz_color_params params) {
    note_text(ctx, device, text, colorspace, colour, params);
}

void survey_stroke_text(fz_context* ctx, fz_device* device, const fz_text* text,
                        const fz_stroke_state*, fz_matrix, fz_colorspace* colorspace,
                        const float* colour, float, fz_color_params params) {
    note_text(ctx, device, text, colorspace, colour, params);
}

// Clipping text carries no colour of its own, so its glyphs are all there is to check.
void survey_clip_text(fz_context*, fz_device* device, const fz_text* text, fz_matrix, fz_rect) {
    note_glyphs(device, text);
}

void survey_clip_stroke_text(fz_context*, fz_device* device, const fz_text* text,
                             const fz_stroke_state*, fz_matrix, fz_rect) {
    note_glyphs(device, text);
}

void survey_fill_shade(fz_context* ctx, fz_device* device, fz_shade* shade, fz_matrix, float,
                       fz_color_params) {
    PageSurvey& survey = survey_of(device);
    // Judged by colour space alone: a shading defined in RGB clears the flag even if all its
    // colours happen to be grey.
    survey.neutral = survey.neutral && fz_colorspace_is_device_gray(ctx, shade->colorspace);
}

void survey_fill_image(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm, float,
                       fz_color_params) {
    PageSurvey& survey = survey_of(device);
    // The pixels are not examined, so an RGB scan of a grey page is not neutral. An image without
    // a colour space also clears the flag.
    survey.neutral = survey.neutral && image->colorspace != nullptr &&
                     fz_colorspace_is_device_gray(ctx, image->colorspace);
    keep_decoded(ctx, device, image, ctm);
}

void survey_fill_image_mask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
                            fz_colorspace* colorspace, const float* colour, float,
                            fz_color_params params) {
    // A mask image supplies coverage and no colour, so the paint colour alone decides.
    note_colour(ctx, device, colorspace, colour, params);
    keep_decoded(ctx, device, image, ctm);
}

void survey_clip_image_mask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
                            fz_rect) {
    keep_decoded(ctx, device, image, ctm);
}

// The backdrop is a colour like any other here; a mask without a colour space passes as neutral.
void survey_begin_mask(fz_context* ctx, fz_device* device, fz_rect, int, fz_colorspace* colorspace,
                       const float* backdrop, fz_color_params params) {
    note_colour(ctx, device, colorspace, backdrop, params);
}

// Separable blend modes work on each component alone, so equal components
// stay equal; the others mix them.
void survey_begin_group(fz_context*, fz_device* device, fz_rect, fz_colorspace*, int, int,
                        int blendmode, float) {
    // The mask strips the isolated and knockout flags that share this integer. Hue, saturation,
    // colour and luminosity come last in MuPDF's list, so one comparison catches all four:
    // Multiply passes, Luminosity clears the flag.
    if ((blendmode & FZ_BLEND_MODEMASK) >= FZ_BLEND_HUE) {
        survey_of(device).neutral = false;
    }
}

} // namespace

PageSurvey survey_page(fz_context* ctx, fz_display_list* list, fz_matrix ctm) {
    // The handle owns the device from here on, so it is dropped even when running the list fails.
    FzDevice device(ctx, mupdf_guard(ctx, [](fz_context* c) {
                        fz_device* made = fz_new_device_of_size(c, sizeof(SurveyDevice));
                        made->fill_path = survey_fill_path;
                        made->stroke_path = survey_stroke_path;
                        made->fill_text = survey_fill_text;
                        made->stroke_text = survey_stroke_text;
                        made->clip_text = survey_clip_text;
                        made->clip_stroke_text = survey_clip_stroke_text;
                        made->fill_shade = survey_fill_shade;
                        made->fill_image = survey_fill_image;
                        made->fill_image_mask = survey_fill_image_mask;
                        made->clip_image_mask = survey_clip_image_mask;
                        made->begin_mask = survey_begin_mask;
                        made->begin_group = survey_begin_group;
                        // MuPDF hands out zeroed memory, in which neutral would read false, so the
                        // defaults have to be assigned. Callbacks not set above stay null, and
                        // MuPDF skips those operations.
                        reinterpret_cast<SurveyDevice*>(made)->survey = PageSurvey{};
                        return made;
                    }));
    mupdf_guard(ctx, [&](fz_context* c) {
        // The infinite rectangle keeps items from being culled by position, so content outside the
        // visible page also counts.
        fz_run_display_list(c, list, device.get(), ctm, fz_infinite_rect, nullptr);
        // MuPDF expects a device to be closed before it is dropped.
        fz_close_device(c, device.get());
    });
    // The result is copied out before the handle's destructor frees the memory it lives in.
    return survey_of(device.get());
}

} // namespace orvik
