/* Parses every HTML document as an empty document (see gumbo.h). */
#include "gumbo.h"

#include <string.h>

/* Parsing ignores the input text and returns one zeroed document node, which serves as both
   document and root. Only the html tag has a name; other tags give an empty string, not null. */
const char* gumbo_normalized_tagname(GumboTag tag) {
    return tag == GUMBO_TAG_HTML ? "html" : "";
}

GumboOutput* gumbo_parse_with_options(const GumboOptions* options, const char* buffer,
                                      size_t buffer_length) {
    (void)buffer;
    (void)buffer_length;
    GumboOutput* output = options->allocator(options->userdata, sizeof *output);
    GumboNode* document = options->allocator(options->userdata, sizeof *document);
    memset(output, 0, sizeof *output);
    /* Zeroing leaves the child count at 0 and the parent null. */
    memset(document, 0, sizeof *document);
    document->type = GUMBO_NODE_DOCUMENT;
    output->document = document;
    output->root = document;
    return output;
}

void gumbo_destroy_output(const GumboOptions* options, GumboOutput* output) {
    /* Freed first, since its pointer is read from output. */
    options->deallocator(options->userdata, output->document);
    options->deallocator(options->userdata, output);
}
