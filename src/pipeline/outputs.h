// Where the outputs go: the folders made or entered for them.
#ifndef KESTRUNE_PIPELINE_OUTPUTS_H
#define KESTRUNE_PIPELINE_OUTPUTS_H

#include <string>

#include "result.h"

namespace pipeline {

// Makes or enters the folders from base down to folder, each checked as it is reached and never
// through a link (a junction on Windows), so that nothing is written outside base. paramErr for
// a folder that does not lie below base, ioErr with the folder's name for one that cannot be
// made or entered.
movie::Status MakeFoldersBelow(const std::string& base, const std::string& folder);

}  // namespace pipeline

#endif
