// libFuzzer target: one WebKit network cache record in a Version 17 folder
// (the fixture's salt), enumerated, its body read and the entry removed.
// The input is a u32 (little-endian) record length, the record, then the
// bytes of its `-blob` file. Unless the length's top bit is set, the record
// gets its version, names, hashes, body size and both checksums set right
// first, so the fuzzer gets past them to the response and the body; with
// it set the record is written as it is, so the checks are fuzzed too.
#include <cstring>
#include <filesystem>

#include "FuzzScratch.h"
#include "browsercache/webkit/WebKitNetworkCacheContainer.h"
#include "browsercache/webkit/WebKitRecord.h"

namespace fs = std::filesystem;
using namespace tessarine::browsercache;

namespace {

const std::string kSalt("\xE1\x2E\x45\x39\x47\xDA\x52\xB4", 8);
const std::string kPartition = "D98A9AB8FCABE795705EA0EB5B2A2A78030FA148";
const std::string kName = "FD47BACC642151BA11DFE9CF2014E5E8F967F9AB";

void put(std::string& f, std::uint64_t at, const WebKitDigest& d) {
  f.replace(at, d.size(), reinterpret_cast<const char*>(d.data()), d.size());
}

// The record's version, names, hashes, blob size and checksums made to
// agree with its bytes and `blob`.
void fixUp(std::string& f, const std::string& blob) {
  if (f.size() < 4) return;
  f.replace(0, 4, std::string("\x11\0\0\0", 4));  // version 17
  auto r = WebKitRecord::parse(f, nullptr);
  if (!r) return;
  if (r->digests.headerChecksumAt) put(f, *r->digests.headerChecksumAt, r->digests.headerChecksum);
  put(f, r->digests.headerHashAt, webkitSaltedSha1(kSalt, r->headerBlock(f)));
  if (!r->bodyInline) {
    for (int i = 0; i < 8; ++i)
      f[r->digests.bodyHashAt + 20 + static_cast<std::size_t>(i)] =
          static_cast<char>(static_cast<std::uint64_t>(blob.size()) >> (8 * i));
  }
  put(f, r->digests.bodyHashAt,
      webkitSaltedSha1(kSalt, r->bodyInline ? r->inlineBody(f) : std::string_view(blob)));
  put(f, r->digests.nameHashAt, webkitNameHash(r->key, kSalt, 17));
  put(f, r->digests.partitionHashAt, webkitPartitionHash(r->key.partition, kSalt, 17));
  r = WebKitRecord::parse(f, nullptr);
  if (r) put(f, r->digests.metaChecksumAt, r->digests.metaChecksum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string version = [] {
    const std::string v = tessarine::fuzz::scratchFolder() + "/WebKitCache/Version 17";
    fs::create_directories(v);
    tessarine::fuzz::writeWhole(v + "/salt", kSalt);
    return v;
  }();

  const std::string input(reinterpret_cast<const char*>(data), size);
  std::uint32_t length = 0;
  if (size >= 4) std::memcpy(&length, data, 4);  // hosts we fuzz on are little-endian
  const bool asItIs = (length & 0x80000000u) != 0;
  const std::size_t recordSize =
      std::min<std::size_t>(length & 0x7FFFFFFFu, size < 4 ? 0 : size - 4);
  std::string record = size < 4 ? input : input.substr(4, recordSize);
  const std::string blob = size < 4 ? std::string() : input.substr(4 + recordSize);
  if (!asItIs) fixUp(record, blob);

  // Named as the record says, so the name checks can pass.
  std::string partition = kPartition, name = kName;
  if (const auto r = WebKitRecord::parse(record, nullptr)) {
    partition = webkitHexName(r->partitionHash);
    name = webkitHexName(r->nameHash);
  }
  std::error_code ec;
  fs::remove_all(version + "/Records", ec);
  fs::remove_all(version + "/Blobs", ec);
  const std::string folder = version + "/Records/" + partition + "/Resource";
  fs::create_directories(folder);
  tessarine::fuzz::writeWhole(folder + "/" + name, record);
  if (!blob.empty()) tessarine::fuzz::writeWhole(folder + "/" + name + "-blob", blob);

  auto container = WebKitNetworkCacheContainer::open(version);
  if (!container) std::abort();  // the folder is ours
  char buf[4096];
  for (const ContainerEntry& entry : container->enumerate()) {
    container->warningFor(entry);
    if (!entry.localPath.empty() && container->retrieve(entry).isOk()) {
      std::unique_ptr<BodyStream> body;
      container->openBody(entry, &body);
      if (body)
        while (body->read(buf, sizeof buf) > 0) {
        }
    }
    if (size % 4 == 0) container->remove(entry);
  }
  return 0;
}
