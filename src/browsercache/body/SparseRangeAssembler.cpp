/*
 * Builds one body stream for [0, total) out of byte ranges added with add(). plan() sorts the
 * pieces by offset and walks forward greedily, each time taking the piece that holds the current
 * position and reaches furthest. covers() and open() both use that plan. open() passes the chosen
 * runs to PiecedBodyStream, which opens a run's piece only after the run before it has been read
 * out.
 */
#include "browsercache/body/SparseRangeAssembler.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>


namespace tessarine::browsercache {
namespace {

// add() keeps every piece's end at or below this, so offset + length never overflows and always
// fits in int64_t.
constexpr std::uint64_t kMaxEnd =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Reads the chosen runs one after another, one piece open at a time.
class PiecedBodyStream : public BodyStream {
 public:
  struct Run {
    SparseRangeAssembler::Opener open;
    std::uint64_t skip;
    std::uint64_t length;
  };
  explicit PiecedBodyStream(std::vector<Run> runs) : runs_(std::move(runs)) {}

  // Opens each run only when it is needed and returns at most one read's worth from the current
  // piece. It probes that the piece has ended before dropping it. After any failure, every later
  // call returns -1.
  std::int64_t read(char* buf, std::size_t n) override {
    if (failed_) return -1;
    while (next_ < runs_.size() || current_) {
      if (!current_) {
        Run& run = runs_[next_];
        const Status opened = run.open(run.skip, run.length, &current_);
        if (!opened.isOk() || !current_) {
          return fail("a stored range of the body cannot be opened (" + opened.message() + ")");
        }
        remaining_ = run.length;
        run.open = nullptr;  // free what the opener holds
        ++next_;
      }
      if (remaining_ == 0) {
        // Read the piece to its end too: a checked stream tells a bad
        // checksum only there.
        char extra;
        const std::int64_t got = current_->read(&extra, 1);
        if (got < 0) return fail(current_->error());
        if (got > 0)
          return fail("a stored range of the body is longer than its length");
        current_.reset();
        continue;
      }
      // This check comes after the open step, so even a zero-byte request can still report that
      // the next piece failed to open.
      if (n == 0) return 0;
      // The request is capped at the bytes left in the run, so a piece is never read past its run.
      // A piece holding extra bytes is caught by the one-byte probe above.
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(n, remaining_));
      const std::int64_t got = current_->read(buf, want);
      if (got < 0) return fail(current_->error());
      if (got == 0)
        return fail("a stored range of the body ends before its length");
      remaining_ -= static_cast<std::uint64_t>(got);
      return got;
    }
    return 0;
  }

  std::string error() const override { return error_; }

 private:
  std::int64_t fail(std::string why) {
    failed_ = true;
    error_ = std::move(why);
    current_.reset();
    return -1;
  }

  std::vector<Run> runs_;
  std::size_t next_ = 0;
  std::unique_ptr<BodyStream> current_;
  std::uint64_t remaining_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

bool SparseRangeAssembler::add(std::uint64_t offset, std::uint64_t length,
                               Opener open) {
  // For example, offset 10 with length kMaxEnd - 5 is refused, because that length is greater than
  // kMaxEnd - 10.
  if (length == 0 || !open || pieces_.size() >= kMaxPieces ||
      offset > kMaxEnd || length > kMaxEnd - offset)
    return false;
  pieces_.push_back(Piece{offset, length, std::move(open)});
  return true;
}

std::optional<std::vector<SparseRangeAssembler::Segment>>
SparseRangeAssembler::plan(std::uint64_t total) const {
  if (total == 0) return std::nullopt;
  std::vector<std::size_t> order(pieces_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return pieces_[a].offset < pieces_[b].offset;
  });
  std::vector<Segment> segments;
  std::uint64_t pos = 0;
  std::size_t i = 0;
  while (pos < total) {
    // Of the pieces holding byte `pos`, the one that reaches furthest.
    std::optional<std::size_t> best;
    std::uint64_t bestEnd = pos;
    // Each piece is looked at once, because `i` never moves back. A piece passed over ends at or
    // before the new `pos`, so it cannot hold that byte.
    for (; i < order.size() && pieces_[order[i]].offset <= pos; ++i) {
      const Piece& p = pieces_[order[i]];
      const std::uint64_t end = p.offset + p.length;
      // The strict comparison keeps the earlier piece in sorted order when two ends are equal.
      if (end > bestEnd) {
        best = order[i];
        bestEnd = end;
      }
    }
    // For example, with pieces [0,10) and [12,20) and a total of 20, at pos 10 no piece starting
    // at or before 10 reaches past it.
    if (!best) return std::nullopt;  // a gap at `pos`
    const std::uint64_t end = std::min(bestEnd, total);
    // For example, with pieces [0,100) and [50,300) and a total of 200, the plan is {0, skip 0,
    // 100} and then {1, skip 50, 100}.
    segments.push_back(Segment{*best, pos - pieces_[*best].offset, end - pos});
    pos = end;
  }
  return segments;
}

bool SparseRangeAssembler::covers(std::uint64_t total) const {
  return plan(total).has_value();
}

Status SparseRangeAssembler::open(std::uint64_t total, std::unique_ptr<BodyStream>* body) const {
  body->reset();
  const auto segments = plan(total);
  if (!segments) return Status::notFound("the stored ranges do not cover the resource");
  std::vector<PiecedBodyStream::Run> runs;
  runs.reserve(segments->size());
  for (const Segment& s : *segments)
    runs.push_back({pieces_[s.piece].open, s.skip, s.length});
  *body = std::make_unique<PiecedBodyStream>(std::move(runs));
  return Status::ok();
}


}  // namespace tessarine::browsercache
