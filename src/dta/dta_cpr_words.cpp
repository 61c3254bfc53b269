// The vocabulary of the dictionary text form: the static word list and
// its build into the code array and a hash table, once per process.
#include <cstring>

#include "qz/container.h"
#include "qz/dta_cpr.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

// Row-name prefixes, then the words of a decision-support benchmark's data
// generator (part types as size, finish and metal with the metal varying
// fastest).  FURNITURE and Supplier#000 appear twice on purpose.
const char* const dta_cpr_tpch_strs[DTA_CPR_N_WORDS] = {
    "Supplier#00000000", "Supplier#0000000", "Supplier#000000", "Supplier#00000", "Supplier#0000", "Supplier#000",
    "Customer#00000000", "Customer#0000000", "Customer#000000", "Customer#00000", "Customer#0000", "Customer#000",
    "Customer#00", "Customer#0", "Clerk#0000", "Manufacturer#1", "Manufacturer#2", "Manufacturer#3",
    "Manufacturer#4", "Manufacturer#5", "Brand#11", "Brand#12", "Brand#13", "Brand#14",
    "Brand#15", "Brand#21", "Brand#22", "Brand#23", "Brand#24", "Brand#25",
    "Brand#31", "Brand#32", "Brand#33", "Brand#34", "Brand#35", "Brand#41",
    "Brand#42", "Brand#43", "Brand#44", "Brand#45", "Brand#51", "Brand#52",
    "Brand#53", "Brand#54", "Brand#55", "AUTOMOBILE", "BUILDING", "FURNITURE",
    "MACHINERY", "HOUSEHOLD", "1-URGENT", "2-HIGH", "3-MEDIUM", "4-NOT SPECIFIED",
    "5-LOW", "DELIVER IN PERSON", "COLLECT COD", "NONE", "TAKE BACK RETURN", "REG AIR",
    "AIR", "RAIL", "SHIP", "TRUCK", "MAIL", "FOB",
    "pending", "unusual", "express", "FURNITURE", "STORAGE EQUIP", "TOOLS",
    "MACHINE TOOLS", "OTHER", "Supplier#000", "SM CASE", "SM BOX", "SM BAG",
    "SM JAR", "SM PACK", "SM PKG", "SM CAN", "SM DRUM", "LG CASE",
    "LG BOX", "LG BAG", "LG JAR", "LG PACK", "LG PKG", "LG CAN",
    "LG DRUM", "MED CASE", "MED BOX", "MED BAG", "MED JAR", "MED PACK",
    "MED PKG", "MED CAN", "MED DRUM", "JUMBO CASE", "JUMBO BOX", "JUMBO BAG",
    "JUMBO JAR", "JUMBO PACK", "JUMBO PKG", "JUMBO CAN", "JUMBO DRUM", "WRAP CASE",
    "WRAP BOX", "WRAP BAG", "WRAP JAR", "WRAP PACK", "WRAP PKG", "WRAP CAN",
    "WRAP DRUM", "COUNT", "CLEANER", "SOAP", "DETERGENT", "EXTRA",
    "ALGERIA", "ARGENTINA", "BRAZIL", "CANADA", "EGYPT", "ETHIOPIA",
    "FRANCE", "GERMANY", "INDIA", "INDONESIA", "IRAN", "IRAQ",
    "JAPAN", "JORDAN", "KENYA", "MOROCCO", "MOZAMBIQUE", "PERU",
    "CHINA", "ROMANIA", "SAUDI ARABIA", "VIETNAM", "RUSSIA", "UNITED KINGDOM",
    "UNITED STATES", "AFRICA", "AMERICA", "ASIA", "EUROPE", "MIDDLE EAST",
    "STANDARD ANODIZED TIN", "STANDARD ANODIZED NICKEL", "STANDARD ANODIZED BRASS", "STANDARD ANODIZED STEEL", "STANDARD ANODIZED COPPER", "STANDARD BURNISHED TIN",
    "STANDARD BURNISHED NICKEL", "STANDARD BURNISHED BRASS", "STANDARD BURNISHED STEEL", "STANDARD BURNISHED COPPER", "STANDARD PLATED TIN", "STANDARD PLATED NICKEL",
    "STANDARD PLATED BRASS", "STANDARD PLATED STEEL", "STANDARD PLATED COPPER", "STANDARD POLISHED TIN", "STANDARD POLISHED NICKEL", "STANDARD POLISHED BRASS",
    "STANDARD POLISHED STEEL", "STANDARD POLISHED COPPER", "STANDARD BRUSHED TIN", "STANDARD BRUSHED NICKEL", "STANDARD BRUSHED BRASS", "STANDARD BRUSHED STEEL",
    "STANDARD BRUSHED COPPER", "SMALL ANODIZED TIN", "SMALL ANODIZED NICKEL", "SMALL ANODIZED BRASS", "SMALL ANODIZED STEEL", "SMALL ANODIZED COPPER",
    "SMALL BURNISHED TIN", "SMALL BURNISHED NICKEL", "SMALL BURNISHED BRASS", "SMALL BURNISHED STEEL", "SMALL BURNISHED COPPER", "SMALL PLATED TIN",
    "SMALL PLATED NICKEL", "SMALL PLATED BRASS", "SMALL PLATED STEEL", "SMALL PLATED COPPER", "SMALL POLISHED TIN", "SMALL POLISHED NICKEL",
    "SMALL POLISHED BRASS", "SMALL POLISHED STEEL", "SMALL POLISHED COPPER", "SMALL BRUSHED TIN", "SMALL BRUSHED NICKEL", "SMALL BRUSHED BRASS",
    "SMALL BRUSHED STEEL", "SMALL BRUSHED COPPER", "MEDIUM ANODIZED TIN", "MEDIUM ANODIZED NICKEL", "MEDIUM ANODIZED BRASS", "MEDIUM ANODIZED STEEL",
    "MEDIUM ANODIZED COPPER", "MEDIUM BURNISHED TIN", "MEDIUM BURNISHED NICKEL", "MEDIUM BURNISHED BRASS", "MEDIUM BURNISHED STEEL", "MEDIUM BURNISHED COPPER",
    "MEDIUM PLATED TIN", "MEDIUM PLATED NICKEL", "MEDIUM PLATED BRASS", "MEDIUM PLATED STEEL", "MEDIUM PLATED COPPER", "MEDIUM POLISHED TIN",
    "MEDIUM POLISHED NICKEL", "MEDIUM POLISHED BRASS", "MEDIUM POLISHED STEEL", "MEDIUM POLISHED COPPER", "MEDIUM BRUSHED TIN", "MEDIUM BRUSHED NICKEL",
    "MEDIUM BRUSHED BRASS", "MEDIUM BRUSHED STEEL", "MEDIUM BRUSHED COPPER", "LARGE ANODIZED TIN", "LARGE ANODIZED NICKEL", "LARGE ANODIZED BRASS",
    "LARGE ANODIZED STEEL", "LARGE ANODIZED COPPER", "LARGE BURNISHED TIN", "LARGE BURNISHED NICKEL", "LARGE BURNISHED BRASS", "LARGE BURNISHED STEEL",
    "LARGE BURNISHED COPPER", "LARGE PLATED TIN", "LARGE PLATED NICKEL", "LARGE PLATED BRASS", "LARGE PLATED STEEL", "LARGE PLATED COPPER",
    "LARGE POLISHED TIN", "LARGE POLISHED NICKEL", "LARGE POLISHED BRASS", "LARGE POLISHED STEEL", "LARGE POLISHED COPPER", "LARGE BRUSHED TIN",
    "LARGE BRUSHED NICKEL", "LARGE BRUSHED BRASS", "LARGE BRUSHED STEEL", "LARGE BRUSHED COPPER", "ECONOMY ANODIZED TIN", "ECONOMY ANODIZED NICKEL",
    "ECONOMY ANODIZED BRASS", "ECONOMY ANODIZED STEEL", "ECONOMY ANODIZED COPPER", "ECONOMY BURNISHED TIN", "ECONOMY BURNISHED NICKEL", "ECONOMY BURNISHED BRASS",
    "ECONOMY BURNISHED STEEL", "ECONOMY BURNISHED COPPER", "ECONOMY PLATED TIN", "ECONOMY PLATED NICKEL", "ECONOMY PLATED BRASS", "ECONOMY PLATED STEEL",
    "ECONOMY PLATED COPPER", "ECONOMY POLISHED TIN", "ECONOMY POLISHED NICKEL", "ECONOMY POLISHED BRASS", "ECONOMY POLISHED STEEL", "ECONOMY POLISHED COPPER",
    "ECONOMY BRUSHED TIN", "ECONOMY BRUSHED NICKEL", "ECONOMY BRUSHED BRASS", "ECONOMY BRUSHED STEEL", "ECONOMY BRUSHED COPPER", "PROMO ANODIZED TIN",
    "PROMO ANODIZED NICKEL", "PROMO ANODIZED BRASS", "PROMO ANODIZED STEEL", "PROMO ANODIZED COPPER", "PROMO BURNISHED TIN", "PROMO BURNISHED NICKEL",
    "PROMO BURNISHED BRASS", "PROMO BURNISHED STEEL", "PROMO BURNISHED COPPER", "PROMO PLATED TIN", "PROMO PLATED NICKEL", "PROMO PLATED BRASS",
    "PROMO PLATED STEEL", "PROMO PLATED COPPER", "PROMO POLISHED TIN", "PROMO POLISHED NICKEL", "PROMO POLISHED BRASS", "PROMO POLISHED STEEL",
    "PROMO POLISHED COPPER", "PROMO BRUSHED TIN", "PROMO BRUSHED NICKEL", "PROMO BRUSHED BRASS", "PROMO BRUSHED STEEL", "PROMO BRUSHED COPPER",
    "almond", "antique", "aquamarine", "azure", "beige", "bisque",
    "black", "blanched", "blue", "blush", "brown", "burlywood",
    "burnished", "chartreuse", "chiffon", "chocolate", "coral", "cornflower",
    "cornsilk", "cream", "cyan", "dark", "deep", "dim",
    "dodger", "drab", "firebrick", "floral", "forest", "frosted",
    "gainsboro", "ghost", "goldenrod", "green", "grey", "honeydew",
    "hot", "indian", "ivory", "khaki", "lace", "lavender",
    "lawn", "lemon", "light", "lime", "linen", "magenta",
    "maroon", "medium", "metallic", "midnight", "mint", "misty",
    "moccasin", "navajo", "navy", "olive", "orange", "orchid",
    "pale", "papaya", "peach", "peru", "pink", "plum",
    "powder", "puff", "purple", "red", "rose", "rosy",
    "royal", "saddle", "salmon", "sandy", "seashell", "sienna",
    "sky", "slate", "smoke", "snow", "spring", "steel",
    "tan", "thistle", "tomato", "turquoise", "violet", "wheat",
    "white", "yellow", "packages", "requests", "accounts", "deposits",
    "foxes", "ideas", "theodolites", "pinto beans", "instructions", "dependencies",
    "excuses", "platelets", "asymptotes", "courts", "dolphins", "multipliers",
    "sauternes", "warthogs", "frets", "dinos", "attainments", "somas",
    "Tiresias'", "Tiresias", "patterns", "forges", "braids", "hockey players",
    "frays", "warhorses", "dugouts", "notornis", "epitaphs", "pearls",
    "tithes", "waters", "orbits", "gifts", "sheaves", "depths",
    "sentiments", "decoys", "realms", "pains", "grouches", "escapades",
    "sleep", "wake", "are", "cajole", "haggle", "nag",
    "use", "boost", "affix", "detect", "integrate", "maintain",
    "nod", "was", "lose", "sublate", "solve", "thrash",
    "promise", "engage", "hinder", "print", "x-ray", "breach",
    "eat", "grow", "impress", "mold", "poach", "serve",
    "run", "dazzle", "snooze", "doze", "unwind", "kindle",
    "play", "hang", "believe", "doubt", "furious", "sly",
    "careful", "blithe", "quick", "fluffy", "slow", "quiet",
    "ruthless", "thin", "close", "dogged", "daring", "brave",
    "stealthy", "permanent", "enticing", "idle", "busy", "regular",
    "final", "ironic", "even", "bold", "silent", "sometimes",
    "always", "never", "furiously", "slyly", "carefully", "blithely",
    "quickly", "fluffily", "slowly", "quietly", "ruthlessly", "thinly",
    "closely", "doggedly", "daringly", "bravely", "stealthily", "permanently",
    "enticingly", "idly", "busily", "regularly", "finally", "ironically",
    "evenly", "boldly", "silently", "about", "above", "according to",
    "across", "after", "against", "along", "alongside of", "among",
    "around", "at", "atop", "before", "behind", "beneath",
    "beside", "besides", "between", "beyond", "by", "despite",
    "during", "except", "for", "from", "in place of", "inside",
    "instead of", "into", "near", "of", "on", "outside",
    "over", "past", "since", "through", "throughout", "to",
    "toward", "under", "until", "up", "upon", "without",
    "with", "within", "do", "may", "might", "shall",
    "will", "would", "can", "could", "should", "ought to",
    "must", "will have to", "shall have to", "could have to", "should have to", "must have to",
    "need to", "try to", "special",
};

// Maps a word code to its record, and this is the only route the dictionary decoder takes from
// code to word. A null slot means no word has that code, and the decoder then refuses the text.
// Slot 0 stays null because codes start at 1. The records live in the heaps of the builds, so a
// slot is valid only while its build's heap exists.
dta_cpr_word* dta_cpr_words_array[DTA_CPR_WORD_SLOTS] = {};
// The code the next record gets; it runs on from one build to the next, so records of different
// builds never share a code. It starts at 1 because a zero byte inside packed words tells the
// decoder to go back to plain bytes.
u32 dta_cpr_next_word_code = 1;

namespace {

// Codes 1 to 239 (0xEF) fit one byte. Bytes 0xF0 to 0xFF are flag bytes to the decoder, so 240 to
// 255 cannot be codes. Two-byte codes are stored high byte first and start at 256, so that their
// first byte is at least 1: a first byte of 0 would read as the end of the words.
constexpr u32 LAST_ONE_BYTE_CODE = 239, FIRST_TWO_BYTE_CODE = 256;

// One build's heap, which also holds this record; a later build keeps the
// earlier ones (their codes stay in the array) until the vocabulary is
// freed.
struct words_build {
  // Freeing this heap also frees this record, the word records and the hash table made in the same
  // build.
  mem_heap* heap;
  // The build before this one, or null for the first.
  words_build* prev;
};
// Newest build, the head of the list that dta_cpr_words_free walks; null means there is nothing to
// free.
words_build* g_last = nullptr;

// Hash value of a word: its first four bytes, with a to z raised to upper case, packed first byte
// highest, then mixed with a constant. "PERU" and "peru" both pack to 0x50455255 and so share a
// cell, as do words that differ only after the fourth byte, such as all those starting with
// "STANDARD". A search by this value must therefore compare the whole word.
u32 fold(const char* w, u32 len) {
  u32 v = 0;
  // Words shorter than four bytes stop early and fill only the low bytes: "by" packs to 0x4259.
  for (u32 i = 0; i < len && i < 4; ++i) {
    const u8 c = static_cast<u8>(w[i]);
    // Only a to z change; digits, blanks and signs such as '#' go in as they are.
    v = v << 8 | (c >= 'a' && c <= 'z' ? c - 32u : c);
  }
  return v ^ HASH_CELL_XOR;
}

}  // namespace

// Builds one set of word records with codes and hash chains, all in a heap of its own, and puts
// the records in the code array. Returns 0, or EC_OUT_OF_MEMORY with the earlier vocabulary
// unchanged. A further call adds new records under new codes instead of replacing the old ones.
// Builds, frees and decoding share the same globals and must not overlap.
QZ_API i32 dta_cpr_words_create(qzenv* env, u32 cells) {
  // The cell of a word is a remainder by the number of cells, so a table without cells cannot be
  // used.
  if (cells == 0) return EC_OUT_OF_MEMORY;
  mem_heap* heap = mem_heap_create_low2(env, nullptr, nullptr, 0, nullptr, "dta/dta_cpr", __LINE__, 0, 0);
  if (heap == nullptr) return EC_OUT_OF_MEMORY;
  // One block for all records, with recs[i] belonging to word i of the static list.
  auto* recs = static_cast<dta_cpr_word*>(
      mem_heap_alloc_low(env, heap, DTA_CPR_N_WORDS * sizeof(dta_cpr_word), 0, "dta/dta_cpr", __LINE__));
  // Each allocation is tried only if the one before it worked, so a null passes down the chain and
  // the single test of build below catches a failure of any of the three.
  hash_table* table = recs == nullptr ? nullptr : hash_create_in_heap_without_prime(env, heap, cells);
  auto* build = table == nullptr ? nullptr
                                 : static_cast<words_build*>(
                                       mem_heap_alloc_low(env, heap, sizeof(words_build), 0, "dta/dta_cpr", __LINE__));
  if (build == nullptr) {
    // Freeing the heap gives back whatever part was allocated. No global has been changed yet, so
    // nothing points into it.
    mem_heap_free(env, heap);
    return EC_OUT_OF_MEMORY;
  }
  // Codes follow list order, so the order of the static list is part of the packed format: moving
  // or inserting a word changes what existing codes decode to. In the first build word 0 gets code
  // 1, word 238 gets 239 and word 239 gets 256.
  for (u32 i = 0; i < DTA_CPR_N_WORDS; ++i) {
    dta_cpr_word* r = &recs[i];
    // The record points at the static string and does not copy it; only the record itself belongs
    // to the heap.
    r->text = dta_cpr_tpch_strs[i];
    r->len = static_cast<u16>(std::strlen(r->text));
    // A word listed twice gets two codes that decode to the same text: in the first build
    // FURNITURE has 48 and 70, and Supplier#000 has 6 and 75.
    r->code = dta_cpr_next_word_code;
    hash_cell* cell = &table->cells[fold(r->text, r->len) % table->n_cells];
    // The new record goes in front of the chain, so of two equal words the one later in the list
    // is met first.
    r->next = static_cast<dta_cpr_word*>(cell->head);
    cell->head = r;
    // A code past the array is not entered, and the decoder refuses such codes by the same bound.
    if (r->code < DTA_CPR_WORD_SLOTS) dta_cpr_words_array[r->code] = r;
    // Steps from 239 straight to 256, over the flag bytes; any other code is followed by the next
    // number.
    dta_cpr_next_word_code = r->code == LAST_ONE_BYTE_CODE ? FIRST_TWO_BYTE_CODE : r->code + 1;
  }
  *build = {heap, g_last};
  // Linked only once all the records are complete, so the list never holds a half-made build.
  g_last = build;
  return 0;
}

// Drops the vocabulary of all builds at once. Afterwards every word code is refused by the decoder
// until words are created again.
QZ_API void dta_cpr_words_free(qzenv* env) {
  // With no build there is nothing to clear or free, so a repeated call returns at once.
  if (g_last == nullptr) return;
  // The records live in the heaps: the code array must not keep them.
  std::memset(dta_cpr_words_array, 0, sizeof dta_cpr_words_array);
  while (g_last != nullptr) {
    // The build record lies in the heap about to be freed, so its link has to be read first.
    words_build* prev = g_last->prev;
    mem_heap_free(env, g_last->heap);
    g_last = prev;
  }
}
