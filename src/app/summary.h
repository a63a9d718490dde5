// What a run did, counted, and the one line that says so: the disk image's summary extended to
// every run of several inputs or a folder ("3 movies written, 1 failed, 2 left alone").
#ifndef KESTRUNE_APP_SUMMARY_H
#define KESTRUNE_APP_SUMMARY_H

#include <string>

struct Tally {
  long written = 0;       // movies flattened by this run
  long alreadyThere = 0;  // movies whose flattened copy a run before wrote
  long failed = 0;        // movies that could not be written, orphaned data forks included
  long leftAlone = 0;     // files found in a folder that need nothing (flat movies, other files)
  long damaged = 0;       // files of a disk image whose catalog record is damaged
  long notOpened = 0;     // containers in an image or an archive that could not be opened

  Tally& operator+=(const Tally& other);
};

// "12 movies written to Quick Clips/, 1 already there, 1 failed, 2 left alone, 1 not opened" for a disk image's
// folder; with folder "" the run's summary, which ends in "; nothing left to do" when the run
// wrote nothing and nothing failed.
std::string SummaryLine(const Tally& tally, const std::string& folder);

#endif
