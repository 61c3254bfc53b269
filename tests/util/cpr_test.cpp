// Compression layer: one-shot calls and gzip streams over the real zlib and
// snappy, the answers of a machine without them, reference-counted loading,
// and the accelerated zlib refused or taken with its events.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "elog/elog.h"
#include "elog/qz_dl.h"
#include "qz/errcodes.h"
#include "support/elog_scratch.h"
#include "support/row_data.h"
#include "support/temp_dir.h"
#include "util/utl_cpr.h"
#include "util/utl_cpr_internal.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_opened;  // names the loader was asked for

void* refuse_all(const char* name) {
  g_opened.push_back(name);
  return nullptr;
}

// Lets only the run-time names through, as on a machine without the
// development packages.
void* runtime_names_only(const char* name) {
  g_opened.push_back(name);
  if (std::strcmp(name, "libz.so") == 0 || std::strcmp(name, "libsnappy.so") == 0) return nullptr;
  return qz_dlopen2(name);
}

std::string g_fake_zlib;  // the stand-in opened in place of "libz.so"
void* fake_zlib(const char* name) {
  if (std::strcmp(name, "libz.so") == 0) return qz_dlopen2(g_fake_zlib.c_str());
  return qz_dlopen2(name);
}

std::string fake_dir(const char* variant) { return std::string(QZT_FAKEZ_DIR) + "/" + variant; }

class Cpr : public ::testing::Test {
 protected:
  void TearDown() override {
    while (cpr_dll_init_cnt != 0) cpr_dll_deinit();
    qz_cpr::set_opener(nullptr);
    unsetenv("QZ_KAEZIP_PATH");
    g_opened.clear();
  }
};

// An event log with a history ring in a scratch folder, to see the events
// the loader reports.
class CprEvents : public Cpr {
 protected:
  void SetUp() override {
    fs::create_directories(fs::path(dir_.path) / "log");
    elog_dll_var_init(1, 0, "qzcpr", "INST", 1, 1);
  }
  static bool logged(const std::string& text) {
    for (const auto& m : ElogScratchHost::history()) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }
  TempDir dir_{"qzcpr_"};
  ElogScratchHost host_{dir_.path};
};

}  // namespace

// ---- with the real libraries ------------------------------------------------------

TEST_F(Cpr, OneShotRoundTripsThroughZlibAndSnappy) {
  cpr_dll_init(CPR_LOAD_ZLIB | CPR_LOAD_SNAPPY);
  ASSERT_EQ(cpr_zlib_loaded(), 1);
  ASSERT_EQ(cpr_snap_loaded(), 1);
  EXPECT_EQ(cpr_zlib_pkg_func_loaded(), 0);
  const std::vector<u8> src = row_data(64 * 1024);
  const u32 n = static_cast<u32>(src.size());

  std::vector<u8> packed(n + 1024), back(n);
  for (int level : {-1, 1, 9}) {  // compress for -1, compress2 at the levels
    u32 plen = static_cast<u32>(packed.size());
    i32 zc = 77;
    const i32 rc = level < 0 ? cpr_compress(packed.data(), &plen, src.data(), n, &zc)
                             : cpr_compress2(packed.data(), &plen, src.data(), n, level, &zc);
    ASSERT_EQ(rc, 0) << level;
    EXPECT_EQ(zc, 0);
    EXPECT_LT(plen, n / 2);
    u32 blen = n;
    ASSERT_EQ(cpr_uncompress(back.data(), &blen, packed.data(), plen), 0);
    ASSERT_EQ(blen, n);
    EXPECT_EQ(back, src);
  }

  const i64 bound = cpr_snpy_max_compressed_length(n);
  ASSERT_GT(bound, static_cast<i64>(n));
  std::vector<u8> snap(static_cast<size_t>(bound));
  u32 slen = static_cast<u32>(snap.size());
  i32 sc = 77;
  ASSERT_EQ(cpr_snpy_compress(src.data(), n, snap.data(), &slen, &sc), 0);
  EXPECT_EQ(sc, 0);
  EXPECT_LT(slen, n);
  u32 ulen = 0;
  ASSERT_EQ(cpr_snpy_uncompressed_length(snap.data(), slen, &ulen), 0);
  EXPECT_EQ(ulen, n);
  std::fill(back.begin(), back.end(), 0);
  u32 blen = n;
  ASSERT_EQ(cpr_snpy_uncompress(snap.data(), slen, back.data(), &blen), 0);
  EXPECT_EQ(blen, n);
  EXPECT_EQ(back, src);
}

TEST_F(Cpr, LibraryErrorsMapToTheirCodes) {
  cpr_dll_init(CPR_LOAD_ZLIB | CPR_LOAD_SNAPPY);
  ASSERT_EQ(cpr_zlib_loaded() + cpr_snap_loaded(), 2);
  const std::vector<u8> src = row_data(8192);
  const u32 n = static_cast<u32>(src.size());

  // Too small an output: -3 with zlib's buffer error for compress; -2 for compress2.
  u8 small[16];
  u32 len = sizeof small;
  i32 zc = 0;
  EXPECT_EQ(cpr_compress(small, &len, src.data(), n, &zc), -3);
  EXPECT_EQ(zc, -5);
  len = sizeof small;
  EXPECT_EQ(cpr_compress2(small, &len, src.data(), n, 6, &zc), -2);
  EXPECT_EQ(zc, -5);
  len = sizeof small;
  EXPECT_EQ(cpr_compress(small, &len, src.data(), n, nullptr), -3);  // zcode is optional

  // Garbage to uncompress; a short output for good data.
  std::vector<u8> out(n);
  u32 olen = n;
  EXPECT_EQ(cpr_uncompress(out.data(), &olen, src.data(), 64), -2);
  std::vector<u8> packed(n + 64);
  u32 plen = static_cast<u32>(packed.size());
  ASSERT_EQ(cpr_compress(packed.data(), &plen, src.data(), n, nullptr), 0);
  olen = n / 2;
  EXPECT_EQ(cpr_uncompress(out.data(), &olen, packed.data(), plen), -2);

  // snappy: the lengths stay as they were on failure.
  u32 slen = 8;
  i32 sc = 0;
  EXPECT_EQ(cpr_snpy_compress(src.data(), n, out.data(), &slen, &sc), -2);
  EXPECT_EQ(slen, 8u);
  EXPECT_NE(sc, 0);
  const u8 junk[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // a length varint that never ends
  u32 ulen = 1234;
  EXPECT_EQ(cpr_snpy_uncompressed_length(junk, sizeof junk, &ulen), -2);
  EXPECT_EQ(ulen, 1234u);
  olen = n;
  EXPECT_EQ(cpr_snpy_uncompress(junk, sizeof junk, out.data(), &olen), -2);
  EXPECT_EQ(olen, n);
  // A valid stream whose stated length exceeds the output capacity.
  std::vector<u8> snap(static_cast<size_t>(cpr_snpy_max_compressed_length(n)));
  slen = static_cast<u32>(snap.size());
  ASSERT_EQ(cpr_snpy_compress(src.data(), n, snap.data(), &slen, nullptr), 0);
  olen = n - 1;
  EXPECT_EQ(cpr_snpy_uncompress(snap.data(), slen, out.data(), &olen), -2);
  EXPECT_EQ(olen, n - 1);
}

// Compresses in chunks through the stream steps, then decompresses in other
// chunks, with small output buffers so that every step has to be repeated.
TEST_F(Cpr, GzipStreamRoundTrip) {
  cpr_dll_init(CPR_LOAD_ZLIB);
  ASSERT_EQ(cpr_zlib_pkg_func_loaded(), 0);
  const std::vector<u8> src = row_data(300 * 1000);
  constexpr u32 kOut = 1000;
  u8 out[kOut];

  cpr_zstream zs{};
  ASSERT_EQ(gzip_compress_init(&zs, 6), 0);
  std::vector<u8> gz;
  i32 state = 1;
  int steps = 0;
  for (size_t off = 0; off < src.size(); off += 7000) {
    u32 in_len = static_cast<u32>(std::min<size_t>(7000, src.size() - off));
    do {
      u32 produced = 0;
      ASSERT_EQ(gzip_compress(&zs, src.data() + off, &in_len, out, kOut, &produced, &state, 0), 0);
      gz.insert(gz.end(), out, out + produced);
      ++steps;
    } while (state == 2);
    ASSERT_EQ(state, 1);
    ASSERT_EQ(in_len, 0u);
  }
  state = 5;
  for (int guard = 0; guard < 10000; ++guard) {
    u32 in_len = 0, produced = 0;
    ASSERT_EQ(gzip_compress(&zs, nullptr, &in_len, out, kOut, &produced, &state, 1), 0);
    gz.insert(gz.end(), out, out + produced);
    if (state == 5 || produced < kOut) break;  // 5: the stream ended in this step
    ASSERT_EQ(state, 6);
  }
  i32 err = 0;
  gzip_compress_deinit(&zs, 1, &err);
  EXPECT_EQ(err, 0);
  ASSERT_GT(gz.size(), 2u);
  EXPECT_EQ(gz[0], 0x1F);  // a gzip member
  EXPECT_EQ(gz[1], 0x8B);
  EXPECT_GT(steps, static_cast<int>(src.size() / 7000));

  cpr_zstream us{};
  ASSERT_EQ(gzip_compress_init(&us, 0), 0);  // level 0 prepares decompression
  std::vector<u8> back;
  state = 1;
  for (size_t off = 0; off < gz.size() && state != 7; off += 3000) {
    u32 in_len = static_cast<u32>(std::min<size_t>(3000, gz.size() - off));
    do {
      u32 produced = 0;
      ASSERT_EQ(gzip_uncompress(&us, gz.data() + off, &in_len, out, kOut, &produced, &state, 0), 0);
      back.insert(back.end(), out, out + produced);
    } while (state == 2);
  }
  for (int guard = 0; guard < 10000 && state != 7; ++guard) {  // drain what the last input left
    u32 in_len = 0, produced = 0;
    ASSERT_EQ(gzip_uncompress(&us, nullptr, &in_len, out, kOut, &produced, &state, 0), 0);
    back.insert(back.end(), out, out + produced);
  }
  EXPECT_EQ(state, 7);
  gzip_compress_deinit(&us, 0, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(back, src);
}

TEST_F(Cpr, GzipErrorsAndChecks) {
  cpr_dll_init(CPR_LOAD_ZLIB);
  EXPECT_EQ(gzip_t_check(-3), EC_A_DATA_ERROR_OCCURRED_DURING_COMPRESSION);
  EXPECT_EQ(gzip_t_check(-4), -503);
  EXPECT_EQ(gzip_t_check(-5), 0);
  EXPECT_EQ(gzip_t_check(1), 0);

  cpr_zstream bad_level{};
  EXPECT_EQ(gzip_compress_init(&bad_level, 42), EC_FAILED_TO_INITIALIZE_COMPRESSION_OR);  // zlib refuses the level

  cpr_zstream us{};
  ASSERT_EQ(gzip_compress_init(&us, 0), 0);
  u8 bad[32];
  std::memset(bad, 'x', sizeof bad);  // no gzip header
  u8 out[64];
  u32 in_len = sizeof bad, produced = 9;
  i32 state = 1;
  EXPECT_EQ(gzip_uncompress(&us, bad, &in_len, out, sizeof out, &produced, &state, 0),
            EC_A_DATA_ERROR_OCCURRED_DURING_COMPRESSION);
  EXPECT_EQ(produced, 0u);
  i32 err = 0;
  gzip_compress_deinit(&us, 0, &err);
  EXPECT_EQ(err, 0);
  // Ending a stream that was never set up fails; an earlier error is kept.
  cpr_zstream none{};
  gzip_compress_deinit(&none, 1, &err);
  EXPECT_EQ(err, EC_FAILED_TO_DEINITIALIZE_COMPRESSION_OR);
  err = -1;
  gzip_compress_deinit(&none, 0, &err);
  EXPECT_EQ(err, -1);
}

// ---- without the libraries ------------------------------------------------------------

TEST_F(Cpr, MissingLibrariesAnswerNotLoaded) {
  qz_cpr::set_opener(refuse_all);
  cpr_dll_init(CPR_LOAD_ZLIB | CPR_LOAD_SNAPPY);
  EXPECT_EQ(cpr_dll_init_cnt, 1u);  // counted all the same
  EXPECT_EQ(cpr_zlib_loaded(), 0);
  EXPECT_EQ(cpr_snap_loaded(), 0);
  EXPECT_EQ(cpr_zlib_pkg_func_loaded(), EC_FAIL_TO_LOAD_COMPRESSION_COMPONENT);
  // Both names of each library were tried.
  EXPECT_EQ(g_opened, (std::vector<std::string>{"libz.so", "libz.so.1", "libsnappy.so", "libsnappy.so.1"}));

  u8 src[100] = {}, dst[200];
  u32 len = sizeof dst;
  i32 code = 77;
  EXPECT_EQ(cpr_compress(dst, &len, src, sizeof src, &code), -1);
  EXPECT_EQ(code, 0);
  code = 77;
  EXPECT_EQ(cpr_compress2(dst, &len, src, sizeof src, 6, &code), -1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(cpr_uncompress(dst, &len, src, sizeof src), -1);
  EXPECT_EQ(cpr_snpy_compress(src, sizeof src, dst, &len, &code), -1);
  EXPECT_EQ(cpr_snpy_uncompress(src, sizeof src, dst, &len), -1);
  EXPECT_EQ(cpr_snpy_max_compressed_length(100), -1);
  u32 ulen = 0;
  EXPECT_EQ(cpr_snpy_uncompressed_length(src, sizeof src, &ulen), -1);
  EXPECT_EQ(cpr_compress2_with_kae(dst, &len, src, sizeof src, 1), -1);
  EXPECT_EQ(cpr_uncompress_with_kae(dst, &len, src, sizeof src), -1);
  EXPECT_EQ(len, sizeof dst);

  // Streams used without the check fail instead of calling an empty entry.
  cpr_zstream zs{};
  EXPECT_EQ(gzip_compress_init(&zs, 6), EC_FAILED_TO_INITIALIZE_COMPRESSION_OR);
  EXPECT_EQ(gzip_compress_init(&zs, 0), EC_FAILED_TO_INITIALIZE_COMPRESSION_OR);
  u32 in_len = sizeof src, produced = 0;
  i32 state = 1, err = 0;
  EXPECT_EQ(gzip_compress(&zs, src, &in_len, dst, sizeof dst, &produced, &state, 0),
            EC_FAIL_TO_LOAD_COMPRESSION_COMPONENT);
  EXPECT_EQ(gzip_uncompress(&zs, src, &in_len, dst, sizeof dst, &produced, &state, 0),
            EC_FAIL_TO_LOAD_COMPRESSION_COMPONENT);
  gzip_compress_deinit(&zs, 1, &err);
  EXPECT_EQ(err, EC_FAILED_TO_DEINITIALIZE_COMPRESSION_OR);
}

TEST_F(Cpr, RunTimeNamesAreEnough) {
  qz_cpr::set_opener(runtime_names_only);
  cpr_dll_init(CPR_LOAD_ZLIB | CPR_LOAD_SNAPPY);
  EXPECT_EQ(cpr_zlib_loaded(), 1);
  EXPECT_EQ(cpr_snap_loaded(), 1);
  const std::vector<u8> src = row_data(4096);
  u8 dst[8192];
  u32 len = sizeof dst;
  EXPECT_EQ(cpr_compress(dst, &len, src.data(), 4096, nullptr), 0);
}

TEST_F(Cpr, PartialZlibBuilds) {
  qz_cpr::set_opener(fake_zlib);
  // compress2 missing: the library is closed and zlib counts as not loaded.
  g_fake_zlib = fake_dir("zlib_nocompress2") + "/libz.so";
  cpr_dll_init(CPR_LOAD_ZLIB);
  EXPECT_EQ(cpr_zlib_loaded(), 0);
  cpr_dll_deinit();
  // Stream functions missing: the one-shot calls work, the stream check refuses.
  g_fake_zlib = fake_dir("zlib_nostream") + "/libz.so";
  cpr_dll_init(CPR_LOAD_ZLIB);
  EXPECT_EQ(cpr_zlib_loaded(), 1);
  EXPECT_EQ(cpr_zlib_pkg_func_loaded(), EC_ZLIB_VERSION_OF_THE_THIRD_PARTY_LIBRARY);
  u8 src[4] = {}, dst[8] = {};
  u32 len = sizeof dst;
  EXPECT_EQ(cpr_compress(dst, &len, src, sizeof src, nullptr), 0);
  EXPECT_EQ(dst[0], 'c');
}

// ---- loading and counting ---------------------------------------------------------------

TEST_F(Cpr, LoadingIsReferenceCounted) {
  cpr_dll_init(CPR_LOAD_ZLIB);
  void* z = g_cpr_func_get()->zlib_handle;
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(cpr_snap_loaded(), 0);
  cpr_dll_init(CPR_LOAD_ZLIB | CPR_LOAD_SNAPPY);  // zlib kept, snappy added
  EXPECT_EQ(g_cpr_func_get()->zlib_handle, z);
  EXPECT_EQ(cpr_snap_loaded(), 1);
  EXPECT_EQ(cpr_dll_init_cnt, 2u);
  cpr_dll_deinit();
  EXPECT_EQ(cpr_zlib_loaded() + cpr_snap_loaded(), 2);
  cpr_dll_deinit();
  EXPECT_EQ(cpr_dll_init_cnt, 0u);
  EXPECT_EQ(cpr_zlib_loaded() + cpr_snap_loaded(), 0);
  EXPECT_EQ(g_cpr_func_get()->compress, nullptr);
  cpr_dll_deinit();  // unmatched: refused, the count does not wrap
  EXPECT_EQ(cpr_dll_init_cnt, 0u);
  cpr_dll_init(CPR_LOAD_ZLIB);  // loads again after a full stop
  EXPECT_EQ(cpr_zlib_loaded(), 1);
}

// ---- the accelerated zlib ---------------------------------------------------------------

TEST_F(CprEvents, AcceleratedZlibRefusedWithItsEvent) {
  struct Case {
    const char* dir;
    const char* event;
  } cases[] = {
      {"no_such_dir", "Fail to load KAElibz! Check LD_LIBRARY_PATH and QZ_KAEZIP_PATH"},
      {"kae_plain", "Loaded libz is not KAElibz! Check LD_LIBRARY_PATH and QZ_KAEZIP_PATH"},
      {"kae_nodev", "KAElibz hisi_zip devices not found! Check KAElibz kernel driver"},
      {"kae_nouncompress", "Fail to load KAElibz function uncompress"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    setenv("QZ_KAEZIP_PATH", fake_dir(c.dir).c_str(), 1);
    cpr_dll_init(CPR_LOAD_ZLIB);
    EXPECT_TRUE(logged(c.event));
    EXPECT_EQ(g_cpr_func_get()->kae_handle, nullptr);
    EXPECT_EQ(cpr_zlib_loaded(), 1);  // the ordinary zlib all the same
    u8 src[8] = {}, dst[64];
    u32 len = sizeof dst;
    EXPECT_EQ(cpr_compress2_with_kae(dst, &len, src, sizeof src, 1), -1);
    cpr_dll_deinit();
  }
  EXPECT_FALSE(logged("KAElibz loaded successfully!"));
}

TEST_F(CprEvents, AcceleratedZlibTaken) {
  setenv("QZ_KAEZIP_PATH", fake_dir("kae_ok").c_str(), 1);
  cpr_dll_init(CPR_LOAD_ZLIB);
  EXPECT_TRUE(logged("KAElibz loaded successfully!"));
  ASSERT_NE(g_cpr_func_get()->kae_handle, nullptr);
  u8 src[8] = {}, dst[64] = {};
  u32 len = sizeof dst;
  EXPECT_EQ(cpr_compress2_with_kae(dst, &len, src, sizeof src, 3), 0);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(dst[0], 'K');
  EXPECT_EQ(dst[1], 3);
  len = sizeof dst;
  EXPECT_EQ(cpr_uncompress_with_kae(dst, &len, src, sizeof src), -2);  // the stand-in's data error
  EXPECT_EQ(len, 0u);
  // The ordinary zlib is the real one beside it.
  const std::vector<u8> data = row_data(1000);
  std::vector<u8> out(2000);
  len = 2000;
  EXPECT_EQ(cpr_compress(out.data(), &len, data.data(), 1000, nullptr), 0);
  EXPECT_GT(len, 2u);
}
