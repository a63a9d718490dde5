/*
 * Sums the counts of what became of inputs and words them as one line, where a count of zero is
 * left out, except that of movies written.
 */
#include "summary.h"

// A count added to Tally needs its own line here, or sums leave it out.
Tally& Tally::operator+=(const Tally& other) {
  written += other.written;
  alreadyThere += other.alreadyThere;
  failed += other.failed;
  leftAlone += other.leftAlone;
  damaged += other.damaged;
  notOpened += other.notOpened;
  return *this;
}

std::string SummaryLine(const Tally& tally, const std::string& folder) {
  std::string line = std::to_string(tally.written) + (tally.written == 1 ? " movie" : " movies") +
                     " written";
  if (!folder.empty()) line += " to " + folder + "/";
  if (tally.alreadyThere != 0) line += ", " + std::to_string(tally.alreadyThere) + " already there";
  if (tally.failed != 0) line += ", " + std::to_string(tally.failed) + " failed";
  if (tally.leftAlone != 0) line += ", " + std::to_string(tally.leftAlone) + " left alone";
  if (tally.damaged != 0) line += ", " + std::to_string(tally.damaged) + " damaged";
  if (tally.notOpened != 0) line += ", " + std::to_string(tally.notOpened) + " not opened";
  // Counts already there or left alone still allow this ending: three already there give "0 movies
  // written, 3 already there; nothing left to do".
  if (folder.empty() && tally.written == 0 && tally.failed == 0 && tally.damaged == 0)
    line += "; nothing left to do";
  return line;
}
