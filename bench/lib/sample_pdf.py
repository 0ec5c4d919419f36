"""PDFs written directly, so that the benches know their object counts and sizes."""
import random
import zlib


def pdf(pages, noise=0, padding=b"", own_fonts=False, rng=None):
    """A PDF of `pages` A4 pages, each with a line of text and a grey box.

    noise: bytes of a Flate-compressed random RGB image drawn on every page (as in real scans);
    padding: the data of one extra stream that no page uses (a file of a chosen size);
    own_fonts: a font object per page instead of one inline font dictionary (many objects).
    """
    rng = rng or random.Random(12)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for i in range(pages):
        page = len(objects) + 1
        kids.append(page)
        content = (b"BT /F1 24 Tf 72 760 Td (Page %d) Tj ET 0.%d g 72 72 451 600 re f"
                   % (i + 1, i % 10))
        font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar %d >>" % (i % 7)
        resources = b"<< /Font << /F1 %d 0 R >> >>" % (page + 2) if own_fonts else \
            b"<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"
        if noise:
            content += b" q 400 0 0 300 100 300 cm /Im1 Do Q"
            resources = resources[:-2] + b"/XObject << /Im1 %d 0 R >> >>" % (page + 2)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                       b"/Resources %s >>" % (page + 1, resources))
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        if own_fonts:
            objects.append(font)
        if noise:
            data = zlib.compress(rng.randbytes(noise), 1)
            objects.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height 100 /ColorSpace "
                           b"/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>"
                           b"\nstream\n" % (noise // 300, len(data)) + data + b"\nendstream")
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), pages)
    if padding:
        objects.append(b"<< /Length %d >>\nstream\n" % len(padding) + padding + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for index, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (index + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def pdf_of_size(pages, size, padding_of):
    """A PDF of exactly `size` bytes, padded with padding_of(n) -> n bytes."""
    padding = padding_of(size)
    data = pdf(pages, padding=padding)
    while len(data) != size:
        padding = padding[: len(padding) - (len(data) - size)] if len(data) > size else \
            padding + padding_of(size - len(data))
        data = pdf(pages, padding=padding)
    return data


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
