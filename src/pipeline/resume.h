// What an interrupted run left beside its input serves again only where it provably comes from
// this input: a flattened output counts as written when it is exactly what flattening the forks
// writes now.
#ifndef KESTRUNE_PIPELINE_RESUME_H
#define KESTRUNE_PIPELINE_RESUME_H

#include <string>

#include "pipeline.h"

namespace pipeline {

// Whether the file at outputPath is what flattening the file's forks writes: the same length,
// and the same bytes before the media (file type, movie atom, media header), which name every
// chunk's place. false, never a failure, when the forks make no movie or read from files of
// their own (external media), which this cannot vouch for.
bool IsFlattenedFrom(const MacFile& file, const std::string& outputPath);

}  // namespace pipeline

#endif
