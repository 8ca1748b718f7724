# Fills the export's formats into a file: cmake -DLISTS=... -DIN=... -DOUT=...
# -P fill_formats.cmake, where LISTS is what flic_format_lists prints (the
# table of formats as variables) and IN a file with @FLIC_...@ in its place.
include(${LISTS})
configure_file(${IN} ${OUT} @ONLY)
# configure_file leaves a file whose text is unchanged as it was; touched,
# it is newer than what it was made from, and the build leaves it be.
file(TOUCH ${OUT})
