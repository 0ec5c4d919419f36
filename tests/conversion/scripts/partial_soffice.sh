#!/bin/sh
# Stands in for soffice that starts writing the expected PDF and then hangs
# before finishing it.
. "$(dirname "$0")/soffice_arguments.sh"
printf '%%PDF-1.4\n1 0 obj\n<< /Type /Cat' > "$expected_pdf"
exec sleep 300
