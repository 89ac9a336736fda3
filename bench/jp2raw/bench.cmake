# OpenJPEG (which the library links already) is called directly as the JPEG 2000 peer; the
# camera RAW peers (dcraw, dcraw_emu) run as programs.
