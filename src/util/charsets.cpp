// The library's constant character sets.
#include "util.h"

// Characters a file name must not hold: '/' twice, then \ | : < > * ? " and the byte 0x15.
const char ReservedNameChars[] = "//\\|:<>*?\"\x15";

// The byte 0x15 and the separators " ,.;/" first, then the double quote, !#$%&'()-, the digits,
// '@', A to Z, \ ^ _ `, a to z and { } ~. Its tail, from the double quote on, is
// SymbolAndAlnumTail.
const char SymbolAndAlnumChars[] =
    "\x15 ,.;/"
    "\"!#$%&'()-"
    "0123456789"
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "\\^_`"
    "abcdefghijklmnopqrstuvwxyz"
    "{}~";

// Not a copy: the same bytes, from the seventh on.
const char* const SymbolAndAlnumTail = SymbolAndAlnumChars + 6;

const char SentencePunctuation[] = ".,;:?!";
const char HexDigitsUpper[] = "0123456789ABCDEF";
const char HexDigitsLower[] = "0123456789abcdef";
