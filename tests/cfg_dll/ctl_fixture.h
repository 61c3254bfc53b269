// Control-file test helpers: an image encoder written from the file layout
// (independent of the library's builder), parameter and registry guards.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfg_dll/ctl/ctl_image.h"
#include "cfg_dll/ctl/ctl_sys.h"
#include "cfg_dll/ini_catalogue_gen.h"
#include "ini_guard.h"
#include "qz/ctl.h"
#include "qz/ini.h"
#include "support/temp_dir.h"

namespace ctl_test {

inline void put16(std::vector<u8>& b, size_t at, u32 v) {
  b[at] = static_cast<u8>(v);
  b[at + 1] = static_cast<u8>(v >> 8);
}
inline void put32(std::vector<u8>& b, size_t at, u32 v) {
  put16(b, at, v);
  put16(b, at + 2, v >> 16);
}
inline void add16(std::vector<u8>& b, u32 v) {
  b.push_back(static_cast<u8>(v));
  b.push_back(static_cast<u8>(v >> 8));
}
inline void add32(std::vector<u8>& b, u32 v) {
  add16(b, v);
  add16(b, v >> 16);
}
inline void add_text(std::vector<u8>& b, const std::string& s, size_t width) {
  std::string t = s.substr(0, width);
  t.resize(width, '\0');
  b.insert(b.end(), t.begin(), t.end());
}
inline std::vector<u8> org(int y, int mo, int d, int h, int mi, int s) {
  std::vector<u8> o(12, 0);
  o[0] = static_cast<u8>(y);
  o[1] = static_cast<u8>(y >> 8);
  o[2] = static_cast<u8>(mo);
  o[3] = static_cast<u8>(d);
  o[4] = static_cast<u8>(h);
  o[5] = static_cast<u8>(mi);
  o[6] = static_cast<u8>(s);
  o[10] = static_cast<u8>(1000 & 0xFF);  // zone 1000: none
  o[11] = static_cast<u8>(1000 >> 8);
  return o;
}

struct file_def {
  u32 id;
  std::string path;
  std::string mirror;
  u8 attr1;
  u32 attr2, attr3, attr4;
  u8 flag;
};
struct ts_def {
  u16 id;
  u16 state;
  std::string name, text2;
  u16 node_key;
  bool ext;
  std::string ext_text;
  u8 ext_len_byte;  // as stored
  u16 attr1;
  u8 attr2, hsf;
  u16 attr3;
  u8 attr4;
  std::vector<file_def> files;
  std::vector<std::string> hps;
};
struct hts_def {
  u16 id;
  std::string name;
  std::vector<std::string> paths;
  u8 attr;
  u16 dfs1;
  u32 dfs2;
};
struct img_def {
  std::string text = "header text";
  u32 svr_mode = 1, oguid = 77, gver = 0x70001, hv1 = 5, hv2 = 6, dbver = 0x7000C, pseg = 3, sguid = 99;
  u16 next_ts_id = 0, next_hts_id = 0;
  u32 n_node = 2;
  u64 startup_cnt = 42;
  u8 db_role = 1;
  bool times = true, paths = true, attr = true;
  std::vector<ts_def> ts;
  std::vector<hts_def> hts;
  u32 n_ts_override = 0xFFFFFFFF;
};

// The image of `d` as the layout describes it (with the writer's order).
inline std::vector<u8> encode(const img_def& d) {
  std::vector<u8> body;
  std::vector<size_t> mirror_fields;
  std::vector<std::string> mirrors;
  for (const ts_def& t : d.ts) {
    add32(body, t.id);
    add16(body, t.state);
    add_text(body, t.name, 128);
    add_text(body, t.text2, 128);
    add16(body, static_cast<u32>(t.files.size()));
    add16(body, t.node_key);
    body.push_back(t.ext ? 1 : 0);
    body.push_back(t.ext ? t.ext_len_byte : 0);
    add16(body, t.attr1);
    body.push_back(t.attr2);
    body.push_back(t.hsf);
    add16(body, 0);
    add16(body, t.attr3);
    body.push_back(static_cast<u8>(t.hps.size()));
    body.push_back(t.attr4);
    body.resize(body.size() + 10, 0);
    if (t.ext) {
      add_text(body, t.ext_text, 128);
      const u32 n = t.ext_len_byte == 0 ? 148 : t.ext_len_byte;
      for (u32 i = 0; i < n; ++i) body.push_back(static_cast<u8>(i + 1));
    }
    for (const file_def& f : t.files) {
      add32(body, f.id);
      add_text(body, f.path, 256);
      body.push_back(f.attr1);
      add32(body, f.attr2);
      add32(body, f.attr3);
      if (!f.mirror.empty()) {
        mirror_fields.push_back(body.size());
        mirrors.push_back(f.mirror);
      }
      add32(body, 0);
      body.push_back(f.flag);
      add32(body, f.attr4);
      body.resize(body.size() + 6, 0);
    }
    for (const std::string& h : t.hps) {
      add_text(body, h, 256);
      body.resize(body.size() + 12, 0);
    }
  }
  const u32 hts_off = static_cast<u32>(body.size());
  for (const hts_def& h : d.hts) {
    add16(body, h.id);
    add16(body, static_cast<u32>(h.name.size()));
    body.insert(body.end(), h.name.begin(), h.name.end());
    const std::string first = h.paths.empty() ? "" : h.paths[0];
    add16(body, static_cast<u32>(first.size()));
    body.insert(body.end(), first.begin(), first.end());
    if (d.attr) body.push_back(h.attr);
    if (first.rfind("$/", 0) == 0) {
      add16(body, h.dfs1);
      add32(body, h.dfs2);
    }
  }
  for (size_t i = 0; i < mirrors.size(); ++i) {
    put32(body, mirror_fields[i], static_cast<u32>(body.size()));
    add_text(body, mirrors[i], 256);
  }
  const u32 time_off = static_cast<u32>(body.size());
  if (d.times) {
    int k = 0;
    auto pair = [&]() {
      std::vector<u8> a = org(2020, 1 + k % 12, 1 + k % 28, k % 24, k % 60, 30);
      std::vector<u8> b = org(2021, 1 + k % 12, 2, 3, 4, 5);
      body.insert(body.end(), a.begin(), a.end());
      body.insert(body.end(), b.begin(), b.end());
      ++k;
    };
    for (const ts_def& t : d.ts) {
      pair();
      for (size_t i = 0; i < t.files.size(); ++i) pair();
      for (size_t i = 0; i < t.hps.size(); ++i) pair();
    }
    for (size_t i = 0; i < d.hts.size(); ++i) pair();
  }
  const u32 path_off = static_cast<u32>(body.size());
  if (d.paths) {
    for (const hts_def& h : d.hts) {
      add16(body, h.paths.empty() ? 0 : static_cast<u32>(h.paths.size() - 1));
      for (size_t i = 1; i < h.paths.size(); ++i) {
        add16(body, static_cast<u32>(h.paths[i].size()));
        body.insert(body.end(), h.paths[i].begin(), h.paths[i].end());
      }
    }
  }
  const size_t total = (2048 + body.size() + 511) / 512 * 512;
  body.resize(total - 2048, 0);
  std::vector<u8> img(2048, 0);
  put32(img, 0, static_cast<u32>(body.size()));
  for (size_t i = 0; i < d.text.size() && i < 128; ++i) img[4 + i] = static_cast<u8>(d.text[i]);
  put16(img, 132, d.n_ts_override != 0xFFFFFFFF ? d.n_ts_override : static_cast<u32>(d.ts.size()));
  u8 x = 0;
  for (u8 c : body) x = static_cast<u8>(x ^ c);
  img[134] = x;
  put32(img, 135, d.svr_mode);
  put32(img, 139, d.oguid);
  put32(img, 143, d.gver);
  put32(img, 147, d.dbver);
  put32(img, 151, d.sguid);
  put16(img, 155, d.next_ts_id);
  put32(img, 157, d.n_node);
  if (d.times) {
    img[161] = 0xAA;
    put32(img, 162, time_off);
  }
  put32(img, 166, d.pseg);
  put32(img, 170, static_cast<u32>(d.startup_cnt));
  put32(img, 174, static_cast<u32>(d.startup_cnt >> 32));
  const std::vector<u8> st = org(2022, 6, 7, 8, 9, 10);
  std::memcpy(img.data() + 178, st.data(), 12);
  put32(img, 190, d.hv1);
  put32(img, 194, d.hv2);
  img[198] = d.db_role;
  put16(img, 256, static_cast<u32>(d.hts.size()));
  put32(img, 258, hts_off);
  put16(img, 262, d.next_hts_id);
  img[264] = d.attr ? 1 : 0;
  if (d.paths) {
    img[265] = 0x1F;
    put32(img, 266, path_off);
  }
  img.insert(img.end(), body.begin(), body.end());
  return img;
}

// Re-seals the XOR after a test changed body bytes.
inline void reseal(std::vector<u8>& img) {
  u8 x = 0;
  for (size_t i = 2048; i < img.size(); ++i) x = static_cast<u8>(x ^ img[i]);
  img[134] = x;
}

inline std::string as_str(const std::vector<u8>& v) { return std::string(v.begin(), v.end()); }
inline std::vector<u8> as_vec(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// One tablespace (id 5 unless given) with a file: the smallest valid image.
inline img_def small(u16 id = 5) {
  img_def d;
  d.ts.push_back(ts_def{id, 0, "SYSTEM", "", 0, false, "", 0, 0, 0, 0, 0, 0, {{0, "/db/system.dbf", "", 0, 0, 0, 0, 0}}, {}});
  return d;
}

// Parameters and both registries of one test, put back at scope end.
struct CtlEnv {
  IniGuard guard;
  TempDir dir{"qzctl"};
  CtlEnv() {
    ctl_sys_destory();
    temp_ctl_sys_destory();
    ctl_sys_init();
    temp_ctl_sys_init();
    ini_set_str_value(INI_CTL_BAK_PATH, "");
    ini_set_value(INI_CTL_BAK_NUM, 100);
    ini_set_value(INI_QZX_SEQNO, 0);
  }
  ~CtlEnv() {
    ctl_sys_destory();
    temp_ctl_sys_destory();
    g_ctl_io = saved_io;
  }
  ctl_io saved_io = g_ctl_io;
};

}  // namespace ctl_test
