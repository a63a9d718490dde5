// The reasons more than one module gives (see reasons.h).
#include "reasons.h"

namespace movie {

std::string AlreadyExists(const std::string& name) { return name + ": already exists"; }

// `more` follows "already exists" directly, so it has to bring its own leading space or
// punctuation; when empty, the sentence still reads whole.
std::string InTheWay(const std::string& name, const std::string& more) {
  return name + " already exists" + more + "; move it away and try again";
}

std::string NoResourceForkBeside(const std::string& dataForkName, const std::string& places) {
  return "no movie: no resource fork found beside " + dataForkName + " (looked for " + places +
         ") and the data fork holds no movie atom";
}

// The size is printed in exact bytes, so one just past the cap still shows as larger. The cap is
// shifted down to MiB, which drops any remainder: 67108864 >> 20 prints 64.
std::string LargerThanCap(const std::string& what, uint64_t size, uint64_t cap,
                          const std::string& does) {
  return what + " of " + std::to_string(size) + " bytes is larger than the " +
         std::to_string(cap >> 20) + " MiB this tool " + does;
}

std::string AsItWas(const std::string& reason, const std::string& input) {
  return reason + " (" + input + " is as it was)";
}

std::string NotEnoughMemoryToRead(const std::string& what) {
  return "not enough memory to read " + what;
}

std::string CouldNotRename(const std::string& from, const std::string& to, const std::string& why) {
  return from + " could not be renamed to " + to + ": " + why;
}

// The verb is chosen by looking for " and " in `kept`, so a caller naming several files must join
// the last with it: "clip.bak and clip.qtr" takes "are", "clip.bak" alone takes "is".
std::string KeptBesideMovie(const std::string& movie, const std::string& kept) {
  return movie + " is the movie already; " + kept + " beside it " +
         (kept.find(" and ") == std::string::npos ? "is" : "are") +
         " kept, and may be deleted once it plays";
}

}  // namespace movie
