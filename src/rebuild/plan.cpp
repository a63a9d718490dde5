// The plan of a rebuilt movie (see plan.h).
#include "plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "atoms.h"
#include "judge.h"
#include "result_codes.h"

namespace movie::rebuild {
namespace {

// Turns the scan of one data fork into a movie plan, or into a refusal that says what is lacking.
// A `Planner` does one run: it scans, stops at whatever the scan left unsettled, then settles
// colours, sound and timing. The steps share `plan_`, and the first failing step ends the run, yet
// the plan is returned with the lines said up to then. Timing reads the sound stored before it, so
// that order has to stay. `BestSibling` makes a whole plan with each sibling in turn and ranks
// those that succeed.
std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

class Planner {
 public:
  // Options, sibling and name are kept as references and the fork as a view, so all four must
  // outlive the run.
  Planner(std::span<const uint8_t> fork, const RebuildOptions& o, const std::optional<Sibling>& sibling,
          const std::string& name)
      : fork_(fork), o_(o), sibling_(sibling), name_(name) {}

  // The plan is moved out, so a second run on the same object would start from a moved-from plan.
  RebuildPlan Run() {
    plan_.status = Plan();
    return std::move(plan_);
  }

 private:
  void Say(std::string line) { plan_.said.push_back(std::move(line)); }
  const SiblingVideo* Video() const { return sibling_ && sibling_->video ? &*sibling_->video : nullptr; }

  Status Plan() {
    auto scan = Scan();
    MOVIE_TRY(scan);
    // Set only once the scan has succeeded; a failed scan leaves it false and its error as the
    // status.
    plan_.scanned = true;
    plan_.scan = std::move(*scan);
    const ScanResult& s = plan_.scan;
    for (const std::string& line : s.learnt) Say(name_ + ": " + line);
    // Counted before the refusal below, so a refused plan still tells how many bytes are
    // unaccounted for.
    for (const Piece& run : s.soundRuns) {
      if (!s.soundKnown) plan_.leftOver += run.length;
    }
    // Past this point any runs are known sound. The scan marks them so only when the request named
    // a format, hence `sound_` holds a value wherever it is dereferenced below.
    MOVIE_TRY(Refusal(s, name_));

    VideoPlan& v = plan_.movie.video;
    v.codec = s.codec;
    v.width = s.width;
    v.height = s.height;
    v.frames = s.frames;
    v.depth = s.depth;
    MOVIE_TRY(Colours());
    if (!s.soundRuns.empty()) {
      SoundPlan sound;
      sound.runs = s.soundRuns;
      // The else branch is reached only when the scan ran with the sibling's own sound: had that
      // been dropped, the runs would be unknown and already refused. Its description can then be
      // taken over whole instead of being built from the format.
      if (o_.sound || !sibling_ || !sibling_->sound) {
        sound.format = *sound_;
        sound.description = SoundDescription(sound.format);
      } else {
        sound.format = sibling_->sound->format;
        sound.description = sibling_->sound->description;
      }
      plan_.movie.sound = std::move(sound);
    }
    // Has to follow the sound plan, since the presence of `movie.sound` decides which witness sets
    // the duration.
    MOVIE_TRY(Timing());
    if (sibling_ && sibling_->timeScale) plan_.movie.timeScale = sibling_->timeScale;
    Say(name_ + ": a movie of " + std::to_string(v.frames.size()) + " '" + FourCCText(v.codec) +
        "' frames of " + Size(v.width, v.height) + " at " + std::to_string(s.depth) + " bits" +
        ((v.depth & kGreyFlag) ? " grey" : "") +
        (plan_.movie.sound ? ", with " + std::to_string(plan_.movie.sound->runs.size()) + " chunks of sound"
                           : ", without sound"));
    return Ok();
  }

  // Scans with what the user gave and what the sibling lends (which the scan judges), and with
  // the sibling's sound unless the user named one; when the sibling's sound does not fit the
  // stretches between the frames, again without it.
  Result<ScanResult> Scan() {
    ScanRequest q;
    q.width = o_.width;
    q.height = o_.height;
    q.depth = o_.depth;
    q.sound = o_.sound;
    q.mediaFromStart = o_.mediaFromStart;
    if (const SiblingVideo* video = Video()) {
      q.sibling.width = video->width;
      q.sibling.height = video->height;
      // The grey flag is masked off, so a sibling depth of 40 (0x28) is lent as 8 bits.
      q.sibling.depth = video->depth & kDepthBits;
      if (video->colorTableId == 0) q.sibling.colours = ParseColourTable(video->colorTable);
    }
    // Remembers that the sound was lent, not given: only a lent format may be dropped below, while
    // one the user named stands or the rebuild refuses.
    const bool lentSound = !q.sound && sibling_ && sibling_->sound && IsKnownSound(sibling_->sound->format);
    if (lentSound) {
      q.sound = sibling_->sound->format;
      Say("the sound is taken as the sibling's: '" + FourCCText(q.sound->format) + "', " +
          std::to_string(q.sound->rate) + " Hz, " + std::to_string(q.sound->channels) + " channel(s)");
    }
    auto scan = ScanDataFork(fork_, q, name_);
    // Stray bytes do not make the scan fail, so both a failed scan and a filled `stray` are
    // tested.
    if (lentSound && (!scan || !scan->stray.empty())) {
      Say("the sibling's sound is not borne out (" + (scan ? scan->stray : scan.error().reason) +
          "): scanned again without it");
      q.sound.reset();
      // This second result stands, whatever it is. With no sound named, any bytes between the
      // frames now count as unknown data, which `Refusal` turns down.
      scan = ScanDataFork(fork_, q, name_);
    }
    // Keeps the format of the last scan made, so it is empty after a lent sound was dropped.
    sound_ = q.sound;
    return scan;
  }

  // `colours` serves the judging; `ctab` is what goes into the plan, and stays empty for the
  // standard and grey tables.
  struct Table {
    std::string name;
    ColourChoice choice;
    ColourTable colours;
    std::vector<uint8_t> ctab;  // the sibling's own, as it follows a description
  };

  // The depth field and colour table. A grey depth or a table given is taken as it is. Else the
  // tables there are (the sibling's own where its depth is the frames', the standard Macintosh
  // table and the grey ramp, those that give other colours than the ones before them) are
  // judged by how the decoded pictures look under each (judge.h): the best is taken when it
  // leads the next by the score's margin, and otherwise the rebuild refuses, naming --colors.
  Status Colours() {
    const ScanResult& s = plan_.scan;
    VideoPlan& v = plan_.movie.video;
    // These pictures need no colour table, so the depth stays as scanned and the colour options
    // are not looked at.
    if (s.depth > 8 || s.codec == FourCC("cvid") || s.codec == FourCC("rpza")) return Ok();
    const std::string bits = std::to_string(s.depth) + " bits";
    // Comes before `colours` is read, so a grey depth wins over a --colors choice. At 8 bits the
    // field becomes 8 | 0x20 = 40.
    if (o_.grey) {
      v.depth = static_cast<uint16_t>(s.depth | kGreyFlag);
      Say("the picture is grey, as given (depth " + std::to_string(v.depth) + ")");
      return Ok();
    }
    std::vector<Table> tables;
    const SiblingVideo* video = Video();
    if (video && (video->depth & kDepthBits) == s.depth && video->colorTableId == 0) {
      ColourTable own = ParseColourTable(video->colorTable);
      if (!own.empty()) tables.push_back({"the sibling's own colour table", ColourChoice::kSibling, std::move(own), video->colorTable});
    }
    // The order of the list counts: of tables that look the same the earlier is kept, and equal
    // scores keep this order too.
    tables.push_back({"the standard Macintosh table for " + bits, ColourChoice::kStandard, StandardColours(s.depth), {}});
    tables.push_back({"the grey ramp of " + bits, ColourChoice::kGrey, GreyRamp(s.depth), {}});
    const auto take = [&](const Table& t, const std::string& why) {
      v.depth = static_cast<uint16_t>(t.choice == ColourChoice::kGrey ? s.depth | kGreyFlag : s.depth);
      v.colorTableId = t.choice == ColourChoice::kSibling ? 0 : -1;
      v.colorTable = t.ctab;
      Say("the colour table is " + t.name + why);
      return Ok();
    };
    if (o_.colours != ColourChoice::kJudged) {
      for (const Table& t : tables) {
        if (t.choice == o_.colours) return take(t, ", as given");
      }
      // The standard and grey tables are always listed, so only a choice of the sibling's table
      // can get here.
      return Fail(paramErr, name_ + ": --colors sibling takes the sibling's own colour table, and the "
                                    "sibling has none of " + bits);
    }
    // Tables that give every entry the colour an earlier one gives are the same to the pictures.
    std::vector<Table> distinct;
    // Only entries the pictures use are compared, so tables that differ elsewhere still count as
    // the same.
    const std::vector<bool> used = EntriesUsed(s.pictures, s.depth);
    for (Table& t : tables) {
      const bool same = std::any_of(distinct.begin(), distinct.end(),
                                    [&](const Table& d) { return TablesAlike(d.colours, t.colours, used); });
      if (!same) distinct.push_back(std::move(t));
    }
    // Returning here also guarantees the two entries that `order[0]` and `order[1]` need below.
    if (distinct.size() == 1) return take(distinct[0], " (the others give the pictures the same colours)");
    std::vector<Looks> looks;
    for (const Table& t : distinct) looks.push_back(JudgeLooks(s.pictures, s.depth, t.colours));
    const std::vector<double> scores = LooksScores(looks);
    // Sorts indexes rather than tables, because `distinct`, `looks` and `scores` are matched by
    // position.
    std::vector<std::size_t> order(distinct.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    const std::size_t best = order[0], next = order[1];
    const auto reading = [&](std::size_t i) {
      return distinct[i].name + " (score " + Fixed(scores[i]) + ": " + DescribeLooks(looks[i]) + ")";
    };
    if (scores[best] - scores[next] >= kScoreMargin) {
      return take(distinct[best], " (score " + Fixed(scores[best]) + ": " + DescribeLooks(looks[best]) +
                                      "), over " + reading(next));
    }
    std::string options;
    for (const Table& t : distinct) {
      options += std::string(options.empty() ? "" : " or ") + "--colors " +
                 (t.choice == ColourChoice::kGrey ? "grey" : t.choice == ColourChoice::kStandard ? "standard" : "sibling");
    }
    return Fail(paramErr, name_ + ": needs the colour table (" + options + "): the pictures look alike under " +
                              reading(best) + " and " + reading(next));
  }

  // The frames' timing, from the best witness: --fps, else the length of the sound, else the
  // sibling's: each frame as long as the sibling's frame of its place where the sibling's codec,
  // picture size and frame count are the frames', else a frame as long as its frames on average.
  // A rate over kMaxPlausibleFps is refused unless --fps gives it.
  Status Timing() {
    const ScanResult& s = plan_.scan;
    VideoPlan& v = plan_.movie.video;
    const uint64_t n = s.frames.size();
    std::string witness;
    const SiblingVideo* video = Video();
    // A sibling with a time scale of 0 lends no durations, so its total is 0 and its branch below
    // is passed over.
    const std::vector<uint32_t> lent = video && video->timeScale ? video->frameDurations : std::vector<uint32_t>{};
    // The 64-bit start value makes the whole sum 64-bit; the durations themselves are 32-bit.
    const uint64_t lentTotal = std::accumulate(lent.begin(), lent.end(), uint64_t{0});
    if (o_.fps > 0) {
      v.timeScale = kDefaultTimeScale;
      v.duration = static_cast<uint64_t>(std::llround(static_cast<double>(n) * v.timeScale / o_.fps));
      Say("the frame rate is " + Fixed(o_.fps) + " a second, as given; time scale " + std::to_string(v.timeScale));
    } else if (plan_.movie.sound) {
      const SoundFormat& sound = plan_.movie.sound->format;
      uint64_t frames = 0;
      // With the sample rate as time scale, the duration is simply the count of sample frames:
      // 220500 at 22050 Hz are 10 seconds, so 150 pictures give 15 a second.
      for (const Piece& run : s.soundRuns) frames += SoundFrames(sound, run.length);
      v.timeScale = sound.rate;
      v.duration = frames;
      witness = "the length of the sound";
      Say("the movie lasts as long as its sound, " + std::to_string(frames) + " sample frames at " +
          std::to_string(sound.rate) + " Hz");
    } else if (lentTotal != 0) {
      // A total other than 0 means that `video` is set and `lent` is not empty, which this branch
      // relies on for its reads and its division.
      v.timeScale = video->timeScale;
      const bool alike = video->codec == s.codec && video->width == s.width && video->height == s.height;
      const std::string scale = "/" + std::to_string(v.timeScale) + " of a second";
      if (alike && lent.size() == n) {
        v.frameDurations = lent;
        v.duration = lentTotal;
        witness = "the sibling's frame durations";
        Say("each frame lasts as long as the sibling's frame of its place (its codec, picture size and "
            "frame count are the frames'), " + std::to_string(lentTotal) + scale + " in all");
      } else {
        // Rounded to the nearest unit: 1001 over 10 frames gives (1001 + 5) / 10 = 100. A total of
        // 2 over 5 frames rounds to 0, which the rate check below then refuses as endless.
        const uint64_t each = (lentTotal + lent.size() / 2) / lent.size();
        v.duration = n * each;
        witness = "the sibling's frame rate";
        Say("the frame rate is taken as the sibling's: a frame every " + std::to_string(each) + scale +
            (alike ? " on average (its codec and picture size are the frames', its frame count " +
                         std::to_string(lent.size()) + " is not)"
                   : " on average (a movie of another codec or size: give --fps N if the pictures move too fast or too slow)"));
      }
    } else {
      return Fail(paramErr, name_ + ": needs the frame rate (--fps N): without sound the data does not tell it");
    }
    // A duration of 0 becomes an infinite rate, which exceeds the limit below without a test of
    // its own.
    plan_.fps = v.duration ? static_cast<double>(n) * v.timeScale / static_cast<double>(v.duration) : HUGE_VAL;
    if (o_.fps <= 0 && plan_.fps > kMaxPlausibleFps) {
      return Fail(paramErr, name_ + ": needs the frame rate (--fps N): " + witness + " gives " +
                                (std::isfinite(plan_.fps) ? Fixed(plan_.fps) : std::string("endless")) +
                                " frames a second, more than any movie of the time played");
    }
    if (o_.fps <= 0) Say("the frame rate is " + Fixed(plan_.fps) + " frames a second on average");
    return Ok();
  }

  std::span<const uint8_t> fork_;
  const RebuildOptions& o_;
  const std::optional<Sibling>& sibling_;
  const std::string& name_;
  // Set at the end of `Scan`; `Plan` reads it when it builds the sound.
  std::optional<SoundFormat> sound_;
  RebuildPlan plan_;
};

}  // namespace

RebuildPlan PlanRebuild(std::span<const uint8_t> fork, const RebuildOptions& options,
                        const std::optional<Sibling>& sibling, const std::string& name) {
  return Planner(fork, options, sibling, name).Run();
}

std::optional<std::size_t> BestSibling(std::span<const uint8_t> fork, const RebuildOptions& options,
                                       const std::vector<Sibling>& siblings, const std::string& name) {
  std::optional<std::size_t> best;
  int bestRank = -1;
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    // Copied into an optional because that is the type `PlanRebuild` takes.
    const std::optional<Sibling> sibling = siblings[i];
    // Costs at least one full scan for each sibling, two when its sound is dropped; the lines said
    // are discarded with the plan.
    const RebuildPlan plan = PlanRebuild(fork, options, sibling, name);
    // A sibling without video is passed over even if its sound alone led to a good plan.
    if (!plan.status.ok() || !sibling->video) continue;
    const SiblingVideo& video = *sibling->video;
    const VideoPlan& v = plan.movie.video;
    const int rank = video.codec == v.codec ? (video.width == v.width && video.height == v.height ? 2 : 1) : 0;
    // Strictly greater, so the earliest of equal rank stays: ranks 0, 1, 1 give index 1. Starting
    // from -1 lets a sibling of another codec (rank 0) be chosen when nothing better comes.
    if (rank > bestRank) {
      bestRank = rank;
      best = i;
    }
  }
  return best;
}

}  // namespace movie::rebuild
