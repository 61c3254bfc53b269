/* A library that tells which of its builds was loaded. */
int qzt_probe_id(void) { return QZT_PROBE_ID; }
