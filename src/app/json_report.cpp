/*
 * Writes a MovieReport as one JSON object, its keys in the order set here, since ordered_json
 * keeps insertion order. An unset output, reason or number is still present as null, but "movie"
 * is left out when empty.
 */
#include "json_report.h"

#include <nlohmann/json.hpp>

namespace {

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

std::string JsonLine(const MovieReport& report) {
  nlohmann::ordered_json object;
  object["input"] = report.input;
  if (!report.movie.empty()) object["movie"] = report.movie;
  object["shape"] = report.shape;
  object["output"] = TextOrNull(report.output);
  object["tracks"] = report.tracks ? nlohmann::ordered_json(*report.tracks) : nlohmann::ordered_json(nullptr);
  object["duration"] = report.duration ? nlohmann::ordered_json(*report.duration) : nlohmann::ordered_json(nullptr);
  object["codecs"] = report.codecs;
  object["frame_size"] = TextOrNull(report.frameSize);
  object["result"] = report.result;
  object["reason"] = TextOrNull(report.reason);
  object["reason_kind"] = TextOrNull(report.reasonKind);
  object["files_removed"] = report.filesRemoved;
  object["files_kept"] = report.filesKept;
  // Indent -1 keeps the object on one line; without the replace handler, dump would throw on a
  // name that is not UTF-8.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
