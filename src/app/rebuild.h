// kestrune --rebuild: a movie rebuilt from a data fork whose movie atom was lost.
#ifndef KESTRUNE_APP_REBUILD_H
#define KESTRUNE_APP_REBUILD_H

// argv[1] is "--rebuild"; then options (--like SIBLING, --fps N, --size WxH, --depth D,
// --sound FORMAT:RATE[:CHANNELS], --dry-run) and the file, last: a data fork, or a disk image
// whose every orphan is rebuilt beside it (one summary line on standard output). Reports on
// standard error what it found and every value it assumed. Returns the driver's exit codes: 0
// when the movie (every orphan) was written, 1 for a usage error, 2 when it refused or failed.
int RunRebuild(int argc, char** argv);

#endif
