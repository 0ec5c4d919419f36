# Sourced by the fake soffice scripts: reads the converter's command line and
# sets `outdir` (the --outdir value) and `expected_pdf` (where soffice would
# write the PDF of the last argument, the input file).
outdir=
for last; do :; done
while [ $# -gt 1 ]; do
    if [ "$1" = "--outdir" ]; then
        outdir=$2
    fi
    shift
done
name=$(basename "$last")
expected_pdf="$outdir/${name%.*}.pdf"
