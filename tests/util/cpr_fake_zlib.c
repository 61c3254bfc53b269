/* Stand-in builds of a zlib library for the compression-loader tests.  The
 * build defines pick which entry points exist:
 *   FAKE_KZ_DEVICES  kz_get_devices, answering that many devices
 *   FAKE_COMPRESS, FAKE_COMPRESS2, FAKE_UNCOMPRESS  the one-shot calls
 * The one-shot calls mark their output so that a test sees which build ran. */
#define EXPORT __attribute__((visibility("default")))

#ifdef FAKE_KZ_DEVICES
EXPORT int kz_get_devices(void) { return FAKE_KZ_DEVICES; }
#endif

#ifdef FAKE_COMPRESS
EXPORT int compress(unsigned char* dst, unsigned long* dst_len, const unsigned char* src, unsigned long src_len) {
  (void)src;
  (void)src_len;
  dst[0] = 'c';
  *dst_len = 1;
  return 0;
}
#endif

#ifdef FAKE_COMPRESS2
EXPORT int compress2(unsigned char* dst, unsigned long* dst_len, const unsigned char* src, unsigned long src_len,
                     int level) {
  (void)src;
  (void)src_len;
  dst[0] = 'K';
  dst[1] = (unsigned char)level;
  *dst_len = 2;
  return 0;
}
#endif

#ifdef FAKE_UNCOMPRESS
EXPORT int uncompress(unsigned char* dst, unsigned long* dst_len, const unsigned char* src, unsigned long src_len) {
  (void)dst;
  (void)src;
  (void)src_len;
  *dst_len = 0;
  return -3; /* data error */
}
#endif
