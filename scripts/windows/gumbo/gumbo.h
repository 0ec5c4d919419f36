/* The part of the Gumbo HTML5 parser's interface that MuPDF uses. MuPDF
 * needs an HTML parser only for HTML, XHTML and EPUB input, which the agent
 * never opens; this stand-in (gumbo.c) parses every document as empty. */
#ifndef ORVIK_GUMBO_STUB_H
#define ORVIK_GUMBO_STUB_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* These declarations describe a parse tree and the calls that make and release it. A caller fills
   GumboOptions with its memory callbacks, passes it to the parse call and walks the nodes from the
   returned GumboOutput. The same allocator family and userdata must serve the later destroy call,
   which frees the node and then the output. */
typedef struct {
    const char* data;
    size_t length;
} GumboStringPiece;

typedef struct {
    /* Untyped element pointers; null with length 0 in a parsed result. */
    void** data;
    unsigned int length;
    unsigned int capacity;
} GumboVector;

typedef enum {
    GUMBO_NAMESPACE_HTML,
    GUMBO_NAMESPACE_SVG,
    GUMBO_NAMESPACE_MATHML
} GumboNamespaceEnum;

/* HTML is 0, so a zeroed element carries this tag. */
typedef enum { GUMBO_TAG_HTML, GUMBO_TAG_UNKNOWN, GUMBO_TAG_LAST } GumboTag;

typedef enum {
    GUMBO_NODE_DOCUMENT,
    GUMBO_NODE_ELEMENT,
    GUMBO_NODE_TEXT,
    GUMBO_NODE_CDATA,
    GUMBO_NODE_COMMENT,
    GUMBO_NODE_WHITESPACE,
    GUMBO_NODE_TEMPLATE
} GumboNodeType;

typedef struct {
    const char* name;
    const char* value;
} GumboAttribute;

typedef struct {
    GumboVector children;
    GumboTag tag;
    GumboNamespaceEnum tag_namespace;
    GumboStringPiece original_tag;
    GumboVector attributes;
} GumboElement;

typedef struct {
    const char* text;
} GumboText;

typedef struct GumboNode {
    GumboNodeType type;
    struct GumboNode* parent;
    /* Both members share storage, so check type before reading either. */
    union {
        GumboElement element;
        GumboText text;
    } v;
} GumboNode;

typedef void* (*GumboAllocatorFunction)(void* userdata, size_t size);
typedef void (*GumboDeallocatorFunction)(void* userdata, void* ptr);

/* Parsing and destroying read just the two callbacks and userdata; the remaining options have no
   effect on the result. */
typedef struct {
    GumboAllocatorFunction allocator;
    GumboDeallocatorFunction deallocator;
    void* userdata;
    int tab_stop;
    bool stop_on_first_error;
    int max_errors;
    GumboTag fragment_context;
    GumboNamespaceEnum fragment_namespace;
} GumboOptions;

typedef struct {
    GumboNode* document;
    /* Same node as document, so it must not be freed separately. */
    GumboNode* root;
    GumboVector errors;
} GumboOutput;

const char* gumbo_normalized_tagname(GumboTag tag);
GumboOutput* gumbo_parse_with_options(const GumboOptions* options, const char* buffer,
                                      size_t buffer_length);
void gumbo_destroy_output(const GumboOptions* options, GumboOutput* output);

#ifdef __cplusplus
}
#endif

#endif
