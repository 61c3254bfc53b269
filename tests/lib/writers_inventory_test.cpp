// The inventory of writers is complete: every function that
// tools/list_writers.py lists as a possible writer of the common code's
// headers (of a file, a record, an image or a packed, encoded or compressed
// form) stands in docs/inventory/writers.md as a whole word, in a table row
// with its reader and round-trip test or in the closing list of names that
// write no form of their own.  A writer added to a header without its row
// turns this test red; so do a row whose named tests do not exist or do
// not drive its functions, and a whole-file writer that replaces its file
// without reading its output back (tools/list_writers.py --check).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_lines.h"

TEST(WritersInventory, EveryListedWriterStandsInTheInventory) {
  const std::string src = QZ_SOURCE_DIR;
  std::ifstream in(src + "/docs/inventory/writers.md");
  ASSERT_TRUE(in.good()) << "cannot read docs/inventory/writers.md";
  std::ostringstream doc;
  doc << in.rdbuf();
  const std::string inventory = doc.str();

  const std::string cmd = "python3 '" + src + "/tools/list_writers.py' '" + src + "'";
  int status = 0;
  std::vector<std::string> lines = run_lines(cmd, &status);
  ASSERT_EQ(status, 0) << cmd;
  std::erase(lines, std::string());
  // The tool finds what it is for: a writer every list has.
  bool saw_known = false;
  for (const std::string& l : lines) {
    std::istringstream f(l);
    std::string header, name, rest;
    f >> header >> name >> rest;
    if (header.rfind("qz/", 0) != 0 || name.empty() || !rest.empty()) {
      ADD_FAILURE() << "tools/list_writers.py printed an odd line: " << l;
      continue;
    }
    saw_known = saw_known || name == "ctl_write_to_file";
    // Words that merely contain a writer's word are not writers' words.
    for (const char* merely : {"search_binary_generic", "tuple4_fillinfo_free", "ntype_is_packable",
                               "utl_calc_crc32_general", "dcl_switch_to_buffer"})
      EXPECT_NE(name, merely) << "listed for a word that merely contains a writer's word";
    EXPECT_TRUE(has_word(inventory, name))
        << name << " (" << header
        << ") stands nowhere in docs/inventory/writers.md: give it a row with its reader and round-trip test, or "
           "put it in the closing list with the reason it writes no form of its own";
  }
  EXPECT_TRUE(saw_known) << "tools/list_writers.py did not list ctl_write_to_file";
}

// Every row is what it says: each test it names is defined under tests/,
// a file of those tests calls each of its functions (or a twin of one it
// calls), and a whole-file writer reads its output back through the one
// read-back function before it replaces its file; what is not done yet
// stands in the inventory's own lists, which the tool also holds exact.
TEST(WritersInventory, EveryRowsTestsExistAndDriveItsWriters) {
  const std::string src = QZ_SOURCE_DIR;
  const std::string cmd = "python3 '" + src + "/tools/list_writers.py' --check '" + src + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr) << cmd;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) ADD_FAILURE() << "docs/inventory/writers.md: " << buf;
  ASSERT_EQ(pclose(p), 0) << cmd;
}
