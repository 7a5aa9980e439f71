#include "WebKitCacheGenerator.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>

#include <sys/stat.h>

#include "SyntheticBodies.h"
#include "WebKitRecordWriter.h"

namespace tessarine::bench {
namespace {

namespace fs = std::filesystem;
using browsercache::test::WebKitRecordWriter;

// WebKit keeps a body no larger than a memory page in its record.
constexpr std::size_t kPageSize = 4096;
// 2026-12-13 03:54:18 UTC, the fixture's day, in seconds since 1970.
constexpr double kStartTime = 1797134058.107;

std::string httpDate(double secondsSince1970) {
  const std::time_t t = static_cast<std::time_t>(secondsSince1970);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

std::int64_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

}  // namespace

WebKitCacheGenerator::WebKitCacheGenerator(std::string folder, std::string plainFolder,
                                           std::uint64_t seed)
    : folder_(std::move(folder)),
      version_(folder_ + "/Version 17"),
      plainFolder_(std::move(plainFolder)),
      clock_(kStartTime) {
  std::error_code ec;
  fs::create_directories(version_ + "/Records", ec);
  fs::create_directories(version_ + "/Blobs", ec);
  fs::create_directories(plainFolder_, ec);
  std::mt19937_64 random(seed);
  const std::uint64_t salt = random();
  salt_.assign(reinterpret_cast<const char*>(&salt), sizeof salt);
  browsercache::test::writeFile(version_ + "/salt", salt_);
  failed_ = sizeOf(version_ + "/salt") != 8;
}

std::string WebKitCacheGenerator::add(const Response& response, const std::string& body,
                                      bool plainCopy) {
  if (failed_) return {};
  clock_ += 0.25;
  WebKitRecordWriter w;
  w.salt = salt_;
  w.identifier = response.url;
  w.storedAt = clock_;
  w.mimeType = response.contentType;
  w.fields = {{"Date", httpDate(clock_)}};
  if (!response.contentType.empty()) w.fields.emplace_back("Content-Type", response.contentType);
  w.fields.emplace_back("Cache-Control", "public, max-age=31536000");
  w.fields.emplace_back("Last-Modified", httpDate(clock_ - 86400 * 30));
  std::size_t sent = body.size();
  if (!response.contentEncoding.empty()) {
    w.fields.emplace_back("Content-Encoding", response.contentEncoding);
    sent = SyntheticBodies::gzip(body).size();
    w.expectedLength = static_cast<std::int64_t>(sent);
  }
  w.fields.emplace_back("Content-Length", std::to_string(sent));
  w.fields.emplace_back("Server", "nginx/1.22.1");
  w.body = body;
  w.bodyInline = body.size() <= kPageSize;
  const std::string record = w.writeInto(version_, true);
  if (sizeOf(record) <= 0 ||
      (!w.bodyInline && sizeOf(record + "-blob") != static_cast<std::int64_t>(body.size()))) {
    std::fprintf(stderr, "%s: not written\n", record.c_str());
    failed_ = true;
    return {};
  }
  ++(w.bodyInline ? inline_ : apart_);

  std::string path = record;
  if (plainCopy) {
    char name[32];
    std::snprintf(name, sizeof name, "/body-%06d", added_);
    path = plainFolder_ + name;
    browsercache::test::writeFile(path, body);
    if (sizeOf(path) != static_cast<std::int64_t>(body.size())) return {};
  }
  ++added_;
  return path;
}

}  // namespace tessarine::bench
