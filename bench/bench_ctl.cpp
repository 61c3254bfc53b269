// Control file: the reader's load-and-verify step on the largest valid
// image against one aligned read with a CRC-32C, a full read of a large
// record, and the verified writer against a plain new-file-and-rename.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "qz/ctl.h"
#include "qz/elog.h"
#include "qz/ini.h"

namespace {

// Times reading and writing control files in a scratch directory against plain file calls. One
// builder pads a small image to the body limit and seals its header by hand; the other fills a
// record with 1000 tablespaces of 16 files each, which serves the full read and both writers.
// Setup sits before each timed loop, so building the inputs is not measured. The raw CRC read
// opens the file that the verified read leaves behind, so it has to run after it in the same
// process, which the registration order gives.
std::string g_dir;

const std::string& dir() {
  if (g_dir.empty()) {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/bench_ctlXXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
      g_dir = tmpl;
      // The images are large: they go with the program.
      std::atexit([] { std::filesystem::remove_all(g_dir); });
    }
    ini_set_str_value(INI_CTL_BAK_PATH, "");
  }
  return g_dir;
}

// Opening with "wb" truncates, so a benchmark function that is entered again replaces its input
// file instead of adding to it.
void put_file(const std::string& p, const std::vector<u8>& v) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(v.data(), 1, v.size(), f);
  std::fclose(f);
}

// The calculated length plus 1024 spare bytes is working room for the build; the vector is then
// cut to the length the build returns, so img.size() is what later gets written.
std::vector<u8> image_of(ctl_info* info) {
  std::vector<u8> img(ctl_info_len_calc(info) + 1024u, 0);
  img.resize(ctl_image_build(info, img.data()));
  return img;
}

// The largest valid image: one tablespace, the body padded to 64 MiB.
std::string largest() {
  const std::string path = dir() + "/big.ctl";
  ctl_info* info = ctl_info_create();
  info->global_version = 1;
  info->db_version = 1;
  // The one tablespace below takes id 5, so the next free id is 6.
  info->next_ts_id = 6;
  (void)ctl_add_table_space_low(info, 5, 0, 0, 0, "T", "", nullptr, nullptr, 0, nullptr, nullptr, 0);
  std::vector<u8> img = image_of(info);
  ctl_info_destory_low(info);
  img.resize(CTL_HEADER_LEN + CTL_BODY_MAX, 0);
  // Breaks up the zero padding in the upper half. 4093 is 16 * 256 - 3, so each stored byte is 3
  // less than the one before, modulo 256.
  for (size_t i = img.size() / 2; i < img.size(); i += 4093) img[i] = static_cast<u8>(i);
  const u32 body = CTL_BODY_MAX;
  std::memcpy(img.data(), &body, 4);
  // The body checksum is taken after the padding and the scattered bytes are in place; any later
  // change to the body would make it stale.
  img[CTL_H_CHKSUM] = ctl_calc_chksum(0, img.data() + CTL_HEADER_LEN, body);
  // The CRC comes last because it runs over the whole image, and the body length and checksum must
  // already be in the header by then.
  const u32 crc = utl_calc_crc32c_fast_ex(img.data(), static_cast<u32>(img.size()), CTL_H_CRC, 0);
  std::memcpy(img.data() + CTL_H_CRC, &crc, 4);
  put_file(path, img);
  return path;
}

// Builds ids 5 to 1004, all below next_ts_id, and 1000 * 16 = 16000 files, the number in the
// benchmark names. The caller owns the record and frees it with ctl_info_destory_low.
ctl_info* many_files() {
  ctl_info* info = ctl_info_create();
  info->global_version = 1;
  info->db_version = 1;
  info->next_ts_id = 2000;
  char name[64];
  char path[256];
  for (u16 t = 0; t < 1000; ++t) {
    std::snprintf(name, sizeof name, "TS_%u", t);
    (void)ctl_add_table_space_low(info, static_cast<u16>(t + 5), 0, 0, 0, name, "", nullptr, nullptr, 0, nullptr,
                                  nullptr, 0);
    for (u32 f = 0; f < 16; ++f) {
      std::snprintf(path, sizeof path, "/data/db/ts_%u/file_%u.dbf", t, f);
      // The path has at most 255 characters and the prefix adds 7, so 300 bytes hold the result
      // with its terminator.
      char mirror[300];
      std::snprintf(mirror, sizeof mirror, "/mirror%s", path);
      (void)ctl_add_file_low(info, static_cast<u16>(t + 5), 0, f, path, mirror, 0, 0, 0, nullptr, nullptr, 0);
    }
  }
  return info;
}

void BM_read_qz(benchmark::State& state) {
  const std::string path = largest();
  for (auto _ : state) {
    ctl_info* info = nullptr;
    if (ctl_read_from_file(nullptr, path.c_str(), &info, 0) != 0) state.SkipWithError("read failed");
    // Freeing the record is inside the loop, so its cost is part of the measured read.
    ctl_info_destory_low(info);
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * (CTL_HEADER_LEN + CTL_BODY_MAX));
}

void BM_read_crc32c(benchmark::State& state) {
  const std::string path = dir() + "/big.ctl";
  const u32 len = CTL_HEADER_LEN + CTL_BODY_MAX;
  for (auto _ : state) {
    void* buf = nullptr;
    if (posix_memalign(&buf, 512, len) != 0) break;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    u64 done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from the offset reached; end of
    // file or an error ends it.
    while (fd >= 0 && done < len) {
      const ssize_t n = pread(fd, static_cast<u8*>(buf) + done, len - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<u64>(n);
    }
    if (fd >= 0) close(fd);
    benchmark::DoNotOptimize(utl_calc_crc32c_fast(buf, len));
    free(buf);
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * len);
}

void BM_read_full_qz(benchmark::State& state) {
  ctl_info* info = many_files();
  const std::string path = dir() + "/full.ctl";
  put_file(path, image_of(info));
  // The record can go before the loop starts, because the timed reads work from the file alone.
  ctl_info_destory_low(info);
  for (auto _ : state) {
    ctl_info* got = nullptr;
    if (ctl_read_from_file(nullptr, path.c_str(), &got, 0) != 0) state.SkipWithError("read failed");
    ctl_info_destory_low(got);
  }
}

void BM_write_qz(benchmark::State& state) {
  ctl_info* info = many_files();
  const std::string path = dir() + "/w.ctl";
  for (auto _ : state) {
    if (ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info) != 0) state.SkipWithError("write failed");
  }
  ctl_info_destory_low(info);
}

void BM_write_rename(benchmark::State& state) {
  ctl_info* info = many_files();
  // The image is built once up front, so this peer is timed for file work and not for building.
  const std::vector<u8> img = image_of(info);
  ctl_info_destory_low(info);
  const std::string path = dir() + "/r.ctl";
  const std::string tmp = path + ".new";
  for (auto _ : state) {
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure, and the data is flushed before the rename, so the new
    // name never points at data that was not yet synced.
    if (fd < 0 || pwrite(fd, img.data(), img.size(), 0) != static_cast<ssize_t>(img.size()) || fdatasync(fd) != 0)
      state.SkipWithError("write failed");
    if (fd >= 0) close(fd);
    if (rename(tmp.c_str(), path.c_str()) != 0) state.SkipWithError("rename failed");
  }
}

}  // namespace

BENCHMARK(BM_read_qz)->Name("ctl_read/qz/67110912")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_crc32c)->Name("ctl_read/crc32c/67110912")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_full_qz)->Name("ctl_read_full/qz/16000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_qz)->Name("ctl_write/qz/16000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_rename)->Name("ctl_write/rename/16000")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
