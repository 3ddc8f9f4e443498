# Filled in with the font generator: sets TARVIDO_FONT_BITMAP_SOURCE.
set(TARVIDO_FONT_BITMAP_SOURCE "")
