#!/bin/sh
# Stands in for soffice that writes the expected PDF and still exits with an
# error status.
. "$(dirname "$0")/soffice_arguments.sh"
printf '%%PDF-1.4\n%%%%EOF\n' > "$expected_pdf"
exit 3
