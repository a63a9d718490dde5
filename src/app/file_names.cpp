/*
 * Cuts at the last '/', '\' or ':' so that only the file name's extension changes, in place.
 */
#include "file_names.h"

#include "util.h"

char* ChangeFileExtension(char* path, const char* ext) {
  char* fileName = path;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') fileName = p + 1;
  }
  ChangeExtension(fileName, ext);
  return path;
}
